<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>VexlonART Flash MCU Programmer</source>
        <translation>VexlonART Flash MCU Programmer</translation>
    </message>
    <message>
        <source>Version V4.4</source>
        <translation>Version V4.4</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ChipDialog</name>
    <message>
        <source>AT32Fxx Chip Selection Dialog</source>
        <translation>AT32Fxx Chip Selection Dialog</translation>
    </message>
    <message>
        <source>Chip Series Select:   </source>
        <translation>Chip Series Select:   </translation>
    </message>
    <message>
        <source>Chip Type Select:   </source>
        <translation>Chip Type Select:   </translation>
    </message>
    <message>
        <source>Chip Selected: </source>
        <translation>Chip Selected: </translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>ConsoleProgram</name>
    <message>
        <source>The production records of the chips wait in memory until they can be stored; what is still in memory when the console closes is lost.</source>
        <translation>The production records of the chips wait in memory until they can be stored; what is still in memory when the console closes is lost.</translation>
    </message>
</context>
<context>
    <name>FileFilters</name>
    <message>
        <source>All Files (*.*)</source>
        <translation>All Files (*.*)</translation>
    </message>
    <message>
        <source>All Binary Files (*.Bin)</source>
        <translation>All Binary Files (*.Bin)</translation>
    </message>
    <message>
        <source>All Intel Hex Files (*.Hex)</source>
        <translation>All Intel Hex Files (*.Hex)</translation>
    </message>
    <message>
        <source>All Motorola Hex Files(*.S19)</source>
        <translation>All Motorola Hex Files(*.S19)</translation>
    </message>
    <message>
        <source>All Hex/Binary Files (*.Hex,*.S1*,*.Bin)</source>
        <translation>All Hex/Binary Files (*.Hex,*.S1*,*.Bin)</translation>
    </message>
    <message>
        <source>ELF (*.elf;*.axf;*.out)</source>
        <translation>ELF (*.elf;*.axf;*.out)</translation>
    </message>
    <message>
        <source>All Binary Files(*.BIN)</source>
        <translation>All Binary Files(*.BIN)</translation>
    </message>
    <message>
        <source>Intel Hex Files(*.HEX)</source>
        <translation>Intel Hex Files(*.HEX)</translation>
    </message>
    <message>
        <source>Motorola S-record Files(*.mot)</source>
        <translation>Motorola S-record Files(*.S19)</translation>
    </message>
    <message>
        <source>All Object Files(*.S19,*.HEX)</source>
        <translation>All Object Files(*.S19,*.HEX)</translation>
    </message>
    <message>
        <source>All Hex/Binary Files (*.HEX,*.S1*,*.Bin)</source>
        <translation>All Hex/Binary Files (*.HEX,*.S1*,*.Bin)</translation>
    </message>
    <message>
        <source>Open Vexlonxx Project File</source>
        <translation>Open Vexlonxx Project File</translation>
    </message>
    <message>
        <source>Vexlonxx Project Files(*.prj)</source>
        <translation>Vexlonxx Project Files(*.prj)</translation>
    </message>
    <message>
        <source>Save to Vexlonxx Project File</source>
        <translation>Save to Vexlonxx Project File</translation>
    </message>
    <message>
        <source>Vexlonxx Project File(*.prjj)</source>
        <translation>Vexlonxx Project File(*.prj)</translation>
    </message>
</context>
<context>
    <name>GaugeBar</name>
    <message>
        <source>初始化</source>
        <translation>Starting</translation>
    </message>
    <message>
        <source>芯片查空</source>
        <translation>Blank check</translation>
    </message>
    <message>
        <source>芯片擦除</source>
        <translation>Erasing</translation>
    </message>
    <message>
        <source>芯片编程</source>
        <translation>Programming</translation>
    </message>
    <message>
        <source>数据校验</source>
        <translation>Verifying</translation>
    </message>
    <message>
        <source>写Option Byte</source>
        <translation>Writing option bytes</translation>
    </message>
    <message>
        <source>读Option Byte</source>
        <translation>Reading option bytes</translation>
    </message>
    <message>
        <source>读取芯片ID</source>
        <translation>Reading chip ID</translation>
    </message>
    <message>
        <source>编程OTP数据</source>
        <translation>Programming OTP</translation>
    </message>
    <message>
        <source>读取OTP数据</source>
        <translation>Reading OTP</translation>
    </message>
    <message>
        <source>读取芯片数据</source>
        <translation>Reading chip memory</translation>
    </message>
    <message>
        <source>读取地址</source>
        <translation>Reading address</translation>
    </message>
    <message>
        <source>下载数据</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>操作成功</source>
        <translation>Succeeded</translation>
    </message>
    <message>
        <source>操作失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>操作超时</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>已断开</source>
        <translation>Disconnected</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Load File</source>
        <translation>Load File</translation>
    </message>
    <message>
        <source>Chip Setting</source>
        <translation>Chip Setting</translation>
    </message>
    <message>
        <source>Main Flash</source>
        <translation>Main Flash</translation>
    </message>
    <message>
        <source>OTP Data</source>
        <translation>OTP Data</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Command</source>
        <translation>&amp;Command</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;Load Object File</source>
        <translation>&amp;Load Object File</translation>
    </message>
    <message>
        <source>Load Option Byte File</source>
        <translation>Load Option Byte File</translation>
    </message>
    <message>
        <source>Load OTP Data File</source>
        <translation>Load OTP Data File</translation>
    </message>
    <message>
        <source>&amp;Save Memory to File</source>
        <translation>&amp;Save Memory to File</translation>
    </message>
    <message>
        <source>Save Option Byte to File</source>
        <translation>Save Option Byte to File</translation>
    </message>
    <message>
        <source>Save OTP Data to File</source>
        <translation>Save OTP Data to File</translation>
    </message>
    <message>
        <source>Show &amp;Option Byte</source>
        <translation>Show &amp;Option Byte</translation>
    </message>
    <message>
        <source>Save to Project File</source>
        <translation>Save to Project File</translation>
    </message>
    <message>
        <source>Load From Project File</source>
        <translation>Load From Project File</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>&amp;Download</source>
        <translation>&amp;Download</translation>
    </message>
    <message>
        <source>&amp;Auto Program</source>
        <translation>&amp;Auto Program</translation>
    </message>
    <message>
        <source>&amp;Blank Check</source>
        <translation>&amp;Blank Check</translation>
    </message>
    <message>
        <source>&amp;Erase Chip</source>
        <translation>&amp;Erase Chip</translation>
    </message>
    <message>
        <source>&amp;Programming</source>
        <translation>&amp;Programming</translation>
    </message>
    <message>
        <source>&amp;Verification</source>
        <translation>&amp;Verification</translation>
    </message>
    <message>
        <source>Read  Option Byte</source>
        <translation>Read Option Byte</translation>
    </message>
    <message>
        <source>Write &amp;Option Byte</source>
        <translation>Write &amp;Option Byte</translation>
    </message>
    <message>
        <source>Write OTP Memory</source>
        <translation>Write OTP Memory</translation>
    </message>
    <message>
        <source>&amp;Read Chip ID</source>
        <translation>&amp;Read Chip ID</translation>
    </message>
    <message>
        <source>Read Chip Memory</source>
        <translation>Read Chip Memory</translation>
    </message>
    <message>
        <source>Read OTP Memory</source>
        <translation>Read OTP Memory</translation>
    </message>
    <message>
        <source>Read Address</source>
        <translation>Read Address</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Exit Application</source>
        <translation>Exit Application</translation>
    </message>
    <message>
        <source>&amp;加载数据</source>
        <translation>&amp;Load</translation>
    </message>
    <message>
        <source>Load Object File</source>
        <translation>Load Object File</translation>
    </message>
    <message>
        <source>加载更多数据</source>
        <translation>Load More</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>下载目标程序到编程器的FLASH中</source>
        <translation>Download the target program into the programmers&apos; flash</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>编程、校验并写入Option Bytes</source>
        <translation>Program, verify and write the option bytes</translation>
    </message>
    <message>
        <source>查空</source>
        <translation>Blank Check</translation>
    </message>
    <message>
        <source>目标MCU Flash查空</source>
        <translation>Blank-check the target MCU&apos;s flash</translation>
    </message>
    <message>
        <source>擦除</source>
        <translation>Erase</translation>
    </message>
    <message>
        <source>在线擦除目标MCU Flash</source>
        <translation>Erase the target MCU&apos;s flash in circuit</translation>
    </message>
    <message>
        <source>编程</source>
        <translation>Program</translation>
    </message>
    <message>
        <source>将目标代码写入到MCU的Flash中</source>
        <translation>Write the target code into the MCU&apos;s flash</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>编程数据的校验</source>
        <translation>Verify the programmed data</translation>
    </message>
    <message>
        <source>写Option Byte</source>
        <translation>Write Option Byte</translation>
    </message>
    <message>
        <source>Option Bytes的写入</source>
        <translation>Write the option bytes</translation>
    </message>
    <message>
        <source>打开工程</source>
        <translation>Open Project</translation>
    </message>
    <message>
        <source>加载工程文件</source>
        <translation>Load a project file</translation>
    </message>
    <message>
        <source>芯片设置</source>
        <translation>Chip Settings</translation>
    </message>
    <message>
        <source>Flash:</source>
        <translation>Flash:</translation>
    </message>
    <message>
        <source>OTP:</source>
        <translation>OTP:</translation>
    </message>
    <message>
        <source> 接口电平 </source>
        <translation> I/O Voltage </translation>
    </message>
    <message>
        <source>非空报错退出</source>
        <translation>Stop if not blank</translation>
    </message>
    <message>
        <source>Program Option Byte</source>
        <translation>Program Option Byte</translation>
    </message>
    <message>
        <source>Program OTP</source>
        <translation>Program OTP</translation>
    </message>
    <message>
        <source>Trim HSC Clock</source>
        <translation>Trim HSC Clock</translation>
    </message>
    <message>
        <source>Enable ROP</source>
        <translation>Enable ROP</translation>
    </message>
    <message>
        <source>Set Option Byte</source>
        <translation>Set Option Byte</translation>
    </message>
    <message>
        <source>烧写功能配置</source>
        <translation>Programming Settings</translation>
    </message>
    <message>
        <source>序列号设置</source>
        <translation>Serial Numbers</translation>
    </message>
    <message>
        <source>数量设置和芯片检测</source>
        <translation>Count &amp;&amp; Detection</translation>
    </message>
    <message>
        <source>信号输出控制</source>
        <translation>Outputs</translation>
    </message>
    <message>
        <source>添加序列号功能</source>
        <translation>Add serial numbers</translation>
    </message>
    <message>
        <source>序列号只存储于Flash区域！</source>
        <translation>Serial numbers are stored in the flash only!</translation>
    </message>
    <message>
        <source>序列号%1初值：</source>
        <translation>Serial number %1 start:</translation>
    </message>
    <message>
        <source>序列号增量：</source>
        <translation>Serial number step:</translation>
    </message>
    <message>
        <source>序列号地址：</source>
        <translation>Serial number address:</translation>
    </message>
    <message>
        <source>大端模式(Big Endian)</source>
        <translation>Big endian</translation>
    </message>
    <message>
        <source>允许联机序列号</source>
        <translation>Online serial numbers</translation>
    </message>
    <message>
        <source>序列号十进制显示</source>
        <translation>Show in decimal</translation>
    </message>
    <message>
        <source>限制烧写总数</source>
        <translation>Limit the number of chips</translation>
    </message>
    <message>
        <source>最大烧写数量：</source>
        <translation>Maximum number:</translation>
    </message>
    <message>
        <source>自动芯片检测</source>
        <translation>Detect chips automatically</translation>
    </message>
    <message>
        <source>芯片放入稳定时间(ms)： </source>
        <translation>Settle after insertion (ms):</translation>
    </message>
    <message>
        <source>芯片拿开稳定时间(ms)：  </source>
        <translation>Settle after removal (ms):</translation>
    </message>
    <message>
        <source>Run and then Shut</source>
        <translation>Run and then Shut</translation>
    </message>
    <message>
        <source>编程完成后关闭电源输出</source>
        <translation>Power off after programming</translation>
    </message>
    <message>
        <source>编程完成后启动芯片</source>
        <translation>Run the chip after programming</translation>
    </message>
    <message>
        <source>上电稳定时间(ms)：     </source>
        <translation>Power-on settle time (ms):</translation>
    </message>
    <message>
        <source>掉电稳定时间(ms)：     </source>
        <translation>Power-off settle time (ms):</translation>
    </message>
    <message>
        <source>复位信号（RESET）</source>
        <translation>Reset signal (RESET)</translation>
    </message>
    <message>
        <source>输出常低电平</source>
        <translation>Hold low</translation>
    </message>
    <message>
        <source>关闭输出(高阻)</source>
        <translation>Off (high impedance)</translation>
    </message>
    <message>
        <source>输出复位后关闭</source>
        <translation>Reset, then off</translation>
    </message>
    <message>
        <source>通讯配置</source>
        <translation>Communication</translation>
    </message>
    <message>
        <source>刷新列表</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>连接设备</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Clear Information</source>
        <translation>Clear Information</translation>
    </message>
    <message>
        <source>Copy Information</source>
        <translation>Copy Information</translation>
    </message>
    <message>
        <source>设备%1</source>
        <translation>Unit %1</translation>
    </message>
    <message>
        <source>芯片%1 正在操作中，现在退出会使未完成的芯片报废。
确定要退出吗？</source>
        <translation>Chip %1 still in progress: exiting now leaves the unfinished chips as scrap.
Exit anyway?</translation>
    </message>
    <message>
        <source>Station %1</source>
        <translation>Station %1</translation>
    </message>
    <message>
        <source>Lot %1</source>
        <translation>Lot %1</translation>
    </message>
    <message>
        <source>Operator %1</source>
        <translation>Operator %1</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>&amp;Language</source>
        <translation>&amp;Language</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>连续NG报警</source>
        <translation>NG alarm after</translation>
    </message>
    <message>
        <source>同一通道连续NG达到此数量时，记录一行日志并标记该通道</source>
        <translation>When one channel gives this many NG chips in a row, a log line names it and its row is marked</translation>
    </message>
    <message>
        <source>片</source>
        <translation>in a row</translation>
    </message>
</context>
<context>
    <name>OffsetDialog</name>
    <message>
        <source>设置BIN文件偏移地址</source>
        <translation>Set BIN File Offset</translation>
    </message>
    <message>
        <source>设置BIN文件偏移地址：      </source>
        <translation>BIN file offset address:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>OptionByteDialog</name>
    <message>
        <source>用鼠标右键进行设定</source>
        <translation>Right-click to set</translation>
    </message>
    <message>
        <source>Data 0</source>
        <translation>Data 0</translation>
    </message>
    <message>
        <source>Data 1</source>
        <translation>Data 1</translation>
    </message>
    <message>
        <source>WPR2</source>
        <translation>WRP2</translation>
    </message>
    <message>
        <source>WPR3</source>
        <translation>WRP3</translation>
    </message>
    <message>
        <source>Config AT32xx Option Byte Wizard</source>
        <translation>Config AT32xx Option Byte Wizard</translation>
    </message>
    <message>
        <source>Disable Read Out Protection</source>
        <translation>Disable Read Out Protection</translation>
    </message>
    <message>
        <source>Enable Read Out Protection</source>
        <translation>Enable Read Out Protection</translation>
    </message>
    <message>
        <source>0 : Reset generated when Entering Standby.</source>
        <translation>0 : Reset generated when Entering Standby.</translation>
    </message>
    <message>
        <source>1 : No reset generated.</source>
        <translation>1 : No reset generated.</translation>
    </message>
    <message>
        <source>0 : Reset generated when Entering Stop.</source>
        <translation>0 : Reset generated when Entering Stop.</translation>
    </message>
    <message>
        <source>0 : Hardware watchdog.</source>
        <translation>0 : Hardware watchdog.</translation>
    </message>
    <message>
        <source>1 : Software watcchdog.</source>
        <translation>1 : Software watchdog.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>ReadAddressDialog</name>
    <message>
        <source>Specify Read Address</source>
        <translation>Specify Read Address</translation>
    </message>
    <message>
        <source>设置需要读取的首地址： </source>
        <translation>Start address to read:</translation>
    </message>
    <message>
        <source>设置需要读取的数据长度：  </source>
        <translation>Length to read:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>WindowLanguage</name>
    <message>
        <source>cannot read the window&apos;s texts in %1 (%2)</source>
        <translation>cannot read the window&apos;s texts in %1 (%2)</translation>
    </message>
</context>
</TS>
