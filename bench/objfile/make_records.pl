#!/usr/bin/perl
# Writes a binary image as Intel HEX or S-records with a chosen record length and line
# end, for the load benchmark (objcopy writes 16 bytes a record and LF only).
#   make_records.pl hex|srec BYTES_PER_RECORD lf|crlf BASE_ADDRESS < image.bin > file
# HEX: an extended linear address record at every 64 KiB, data records (none crosses
# a 64 KiB boundary), the end record. S-records: S0 header, S3 data, S7 termination.
use strict; use warnings;
my ($fmt, $per, $eol, $base) = @ARGV;
$base = hex($base);
my $nl = $eol eq 'crlf' ? "\r\n" : "\n";
binmode STDIN; binmode STDOUT;
local $/; my $data = <STDIN>;
my $n = length $data;
my $out = '';
sub cks { my $s = 0; $s += $_ for unpack('C*', $_[0]); return $s & 0xFF; }
if ($fmt eq 'hex') {
  my $upper = -1;
  for (my $off = 0; $off < $n; $off += $per) {
    my $addr = $base + $off;
    my $chunk = substr($data, $off, $per);
    my $len = length $chunk;
    if (($addr >> 16) != $upper) {
      $upper = $addr >> 16;
      my $r = pack('CnCn', 2, 0, 4, $upper);
      $out .= ':' . uc(unpack('H*', $r)) . sprintf('%02X', (0x100 - cks($r)) & 0xFF) . $nl;
    }
    # a record must not cross a 64 KiB boundary
    my $room = 0x10000 - ($addr & 0xFFFF);
    if ($len > $room) { $len = $room; $chunk = substr($chunk, 0, $len); $off -= $per - $len; }
    my $r = pack('CnC', $len, $addr & 0xFFFF, 0) . $chunk;
    $out .= ':' . uc(unpack('H*', $r)) . sprintf('%02X', (0x100 - cks($r)) & 0xFF) . $nl;
  }
  $out .= ':00000001FF' . $nl;
} else {
  my $h = pack('C', 6) . pack('n', 0) . 'img';
  $out .= 'S0' . uc(unpack('H*', $h)) . sprintf('%02X', ~cks($h) & 0xFF) . $nl;
  for (my $off = 0; $off < $n; $off += $per) {
    my $chunk = substr($data, $off, $per);
    my $r = pack('CN', length($chunk) + 5, $base + $off) . $chunk;
    $out .= 'S3' . uc(unpack('H*', $r)) . sprintf('%02X', ~cks($r) & 0xFF) . $nl;
  }
  my $t = pack('CN', 5, $base);
  $out .= 'S7' . uc(unpack('H*', $t)) . sprintf('%02X', ~cks($t) & 0xFF) . $nl;
}
print $out;
