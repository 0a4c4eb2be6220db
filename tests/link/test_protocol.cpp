// The protocol's vocabulary: every code's text as the operator reads it.
#include <gtest/gtest.h>

#include "link/protocol.h"

namespace vx {
namespace {

TEST(ResultText, FixedTextsAndFallback) {
  struct Case {
    uint8_t code;
    const char* text;
  } cases[] = {
      {0, "操作成功！"},
      {6, "操作成功！"},
      {11, "芯片没有响应！"},
      {16, "芯片已被写保护！"},
      {19, "芯片已被读保护！"},
      {35, "数据包校验错误！"},
      {37, "不认识的命令！"},
      {42, "数据包错误！"},
      {44, "Flash Memory错误！"},
      {45, "写EEP/OTP数据错误！"},
      {49, "数据校验错误！"},
      {52, "芯片校验和不正确！"},
      {54, "芯片类型不正确！"},
      {56, "芯片厂家型号不正确！"},
      {64, "命令执行超时！"},
      {69, "命令执行错误！"},
      {71, "写序列好数据错误！"},
      {79, "写Option Byte出错！"},
      {81, "Flash的大小与芯片不匹配"},
      {85, "地址空间超出芯片范围！"},
      {96, "初始化编程接口错误！"},
      {132, "芯片未擦除！"},
      {224, "串口通讯错误！"},
      // Unlisted codes, among them the decoder's 32 and the handlers' 21 and 30.
      {32, "操作失败！错误代码: 032(0x20)！"},
      {21, "操作失败！错误代码: 021(0x15)！"},
      {30, "操作失败！错误代码: 030(0x1E)！"},
      {255, "操作失败！错误代码: 0255(0xFF)！"},
      {1, "操作失败！错误代码: 01(0x01)！"},
      {171, "操作失败！错误代码: 0171(0xAB)！"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultText(static_cast<ResultCode>(c.code), Language::Chinese), c.text) << int(c.code);
}

}  // namespace
}  // namespace vx
