#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/codec.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

uint16_t Crc(const std::string& s) {
  return PacketCrc16(reinterpret_cast<const uint8_t*>(s.data()), 0, static_cast<int64_t>(s.size()) - 1);
}

TEST(Checksums, PublishedVectors) {
  EXPECT_EQ(Crc("abc"), 0x2543);
  EXPECT_EQ(Crc("123456789"), 0x1D8F);
  const std::string abc = "abc";
  EXPECT_EQ(Sum16(reinterpret_cast<const uint8_t*>(abc.data()), 0, 2), 0xFEDA);
}

// The link's checksum by its definition, one bit step per byte: the reference for the
// table-driven form.
uint16_t BitwiseCrc(const uint8_t* b, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(((crc & 1) ? 0x4A12 : 0) ^ (crc >> 1) ^ b[i]);
  return crc;
}

TEST(Checksums, TableFormEqualsTheBitwiseDefinition) {
  for (const std::string s : {"abc", "123456789", "", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"}) {
    EXPECT_EQ(BitwiseCrc(reinterpret_cast<const uint8_t*>(s.data()), s.size()), Crc(s)) << s;
  }
  EXPECT_EQ(BitwiseCrc(reinterpret_cast<const uint8_t*>("abc"), 3), 0x2543);
  // Random blocks of every length up to the largest packet and then some, each read
  // from an odd offset as well, so every split into eight-byte steps and a tail occurs.
  std::mt19937 random(20261231);
  Bytes block(4171 + 3);
  for (std::size_t n = 1; n <= 4170; ++n) {
    for (std::size_t i = 0; i < n + 3; ++i) block[i] = static_cast<uint8_t>(random());
    for (std::size_t at : {std::size_t{0}, std::size_t{3}}) {
      ASSERT_EQ(PacketCrc16(block.data(), static_cast<int64_t>(at), static_cast<int64_t>(at + n) - 1),
                BitwiseCrc(block.data() + at, n))
          << n << " bytes from " << at;
    }
  }
}

TEST(Checksums, EmptyAndOutOfRange) {
  const uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(PacketCrc16(b, 2, 1), 0);
  EXPECT_EQ(Sum16(b, 2, 1), 0);
  EXPECT_EQ(PacketCrc16(b, 0x1000000, 0x1000001), 0);
  EXPECT_EQ(PacketCrc16(b, 0, 0x1000000), 0);
  EXPECT_EQ(Sum16(b, 0x1000000, 0x1000001), 0);
  // A range inside the buffer only reads that range.
  EXPECT_EQ(Sum16(b, 1, 2), static_cast<uint16_t>(0x10000 - 5));
}

TEST(EncodeFrame, EscapesFlagAndEscapeBytes) {
  const uint8_t src[4] = {0x01, 0xC0, 0xDB, 0x02};
  uint8_t out[EncodedFrameMax(4)];
  std::size_t n = EncodeFrame(src, 4, out);
  Bytes expect = {0xC0, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(out, out + n), expect);
}

TEST(EncodeFrame, PlainPacketGrowsBySeven) {
  Bytes src(300);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i % 0xC0);
  Bytes out(EncodedFrameMax(src.size()));
  EXPECT_EQ(EncodeFrame(src.data(), src.size(), out.data()), src.size() + 7);
}

// The framing by its definition, a byte at a time: the reference for the word-wise form.
Bytes ReferenceFrame(const Bytes& src) {
  Bytes out = {0xC0};
  for (uint8_t b : src) {
    if (b == 0xC0) {
      out.insert(out.end(), {0xDB, 0xDC});
    } else if (b == 0xDB) {
      out.insert(out.end(), {0xDB, 0xDD});
    } else {
      out.push_back(b);
    }
  }
  out.insert(out.end(), {0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  return out;
}

TEST(EncodeFrame, WordWiseFramingEqualsTheDefinitionAndDecodesBack) {
  // Flags and escapes from none to dense, at every place in the eight-byte words.
  std::mt19937 random(4242);
  for (const unsigned density : {0u, 1u, 16u, 128u}) {
    for (std::size_t n = 8; n <= 4170; n += (n < 64 ? 1 : 97)) {
      Bytes src(n);
      for (auto& b : src) {
        b = static_cast<uint8_t>(random());
        if (density && random() % 256 < density) b = random() % 2 ? 0xC0 : 0xDB;
        if (!density && (b == 0xC0 || b == 0xDB)) b = 0;
      }
      Bytes frame(EncodedFrameMax(n));
      frame.resize(EncodeFrame(src.data(), n, frame.data()));
      ASSERT_EQ(frame, ReferenceFrame(src)) << n << " bytes, density " << density;
      for (const std::size_t capacity : {n, n - 1}) {
        Bytes rx = frame;
        uint16_t length = static_cast<uint16_t>(rx.size());
        Bytes packet(capacity + 1, 0x5A);
        uint32_t count = 99;
        const ResultCode status = DecodeFrame(rx.data(), length, packet.data(), capacity, count);
        if (capacity == n) {
          ASSERT_EQ(status, ResultCode::Ok) << n;
          ASSERT_EQ(count, n);
          ASSERT_TRUE(std::equal(src.begin(), src.end(), packet.begin())) << n << " bytes, density " << density;
        } else {
          ASSERT_EQ(status, ResultCode::MalformedFrame) << n;  // one byte more than the packet holds
        }
        ASSERT_EQ(packet[capacity], 0x5A) << "written past the packet: " << n;
      }
    }
  }
}

TEST(FrameComplete, NeedsTwoFlags) {
  struct Case {
    Bytes rx;
    bool complete;
  } cases[] = {
      {{}, false},
      {{0x01, 0x02}, false},
      {{0xC0, 0x01, 0x02}, false},
      {{0xC0, 0xC0, 0x01, 0x02}, true},
      {{0x55, 0xC0, 0x01, 0xC0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameComplete(c.rx.data(), c.rx.size()), c.complete);
}

struct DecodeCase {
  const char* what;
  Bytes rx;
  uint8_t status;
  Bytes packet;     // decoded bytes when status is 0
  uint32_t count;   // reported count (status 0 or 42)
  Bytes remaining;  // rx after the call
};

// Shown as its description, not as the raw bytes of the struct (pointers included).
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

// The case's description as its test name: "whole frame" is .../whole_frame.
std::string CaseName(const ::testing::TestParamInfo<DecodeCase>& info) {
  std::string name = info.param.what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

class DecodeFrameTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFrameTest, StatusCountAndConsumption) {
  const DecodeCase& c = GetParam();
  Bytes rx = c.rx;
  uint16_t length = static_cast<uint16_t>(rx.size());
  uint8_t packet[64] = {};
  uint32_t count = 0xDEAD;
  const ResultCode status = DecodeFrame(rx.data(), length, packet, sizeof packet, count);
  EXPECT_EQ(ToByte(status), c.status) << c.what;
  if (status != ResultCode::NoFrame) {
    EXPECT_EQ(count, c.count) << c.what;
  } else {
    EXPECT_EQ(count, 0xDEADu) << c.what;
  }
  if (status == ResultCode::Ok) {
    EXPECT_EQ(Bytes(packet, packet + count), c.packet) << c.what;
  }
  EXPECT_EQ(Bytes(rx.begin(), rx.begin() + length), c.remaining) << c.what;
}

const Bytes kEight = {1, 2, 3, 4, 5, 6, 7, 8};

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFrameTest,
    ::testing::Values(
        DecodeCase{"whole frame", {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0}, 0, kEight, 8, {}},
        DecodeCase{"noise before the flag is skipped", {0x11, 0x22, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0}, 0, kEight, 8, {}},
        DecodeCase{"escapes", {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 3, 4, 5, 6, 7, 8, 0xC0}, 0, {0xC0, 0xDB, 3, 4, 5, 6, 7, 8}, 8, {}},
        DecodeCase{"two flags open one frame", {0xC0, 0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0}, 0, kEight, 8, {}},
        DecodeCase{"bytes behind the frame stay", {0xC0, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0, 0xC0, 9}, 0, kEight, 8, {0xC0, 9}},
        DecodeCase{"second flag read as opening", {0xC0, 0xC0, 0x01, 0x02}, 32, {}, 0, {0xC0, 0xC0, 0x01, 0x02}},
        DecodeCase{"no flag", {0x01, 0x02}, 32, {}, 0, {0x01, 0x02}},
        DecodeCase{"flag at the end", {0x01, 0xC0}, 32, {}, 0, {0x01, 0xC0}},
        DecodeCase{"unclosed frame", {0xC0, 1, 2, 3}, 32, {}, 0, {0xC0, 1, 2, 3}},
        DecodeCase{"seven bytes are too short", {0xC0, 1, 2, 3, 4, 5, 6, 7, 0xC0}, 42, {}, 7, {}},
        DecodeCase{"bad escape consumed up to the bad byte", {0xC0, 0x11, 0xDB, 0x55, 0x22, 0xC0}, 42, {}, 0, {0x22, 0xC0}},
        DecodeCase{"bad escape as last byte leaves the length", {0xC0, 0xC0, 0x11, 0xDB, 0x55}, 42, {}, 0,
                   {0xC0, 0xC0, 0x11, 0xDB, 0x55}}),
    CaseName);

TEST(DecodeFrame, NeverWritesPastThePacket) {
  Bytes rx = {0xC0};
  for (int i = 0; i < 40; ++i) rx.push_back(0x42);
  rx.push_back(0xC0);
  uint16_t length = static_cast<uint16_t>(rx.size());
  uint8_t packet[17] = {};
  packet[16] = 0x99;
  uint32_t count = 0;
  EXPECT_EQ(DecodeFrame(rx.data(), length, packet, 16, count), ResultCode::MalformedFrame);
  EXPECT_EQ(packet[16], 0x99);
  EXPECT_EQ(count, 0u);
}

Bytes Reply(Bytes body) {
  uint16_t crc = PacketCrc16(body.data(), 0, static_cast<int64_t>(body.size()) - 1);
  body.push_back(static_cast<uint8_t>(crc));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  return body;
}

TEST(CheckReply, CodesAndCrc) {
  Bytes result = Reply({0x93, 0x05, 0, 0x2E, 0x40, 0, 0x01, 0x00, 21});
  EXPECT_EQ(ToByte(CheckReply(result.data(), result.size())), 21);
  Bytes data = Reply({0x9B, 0, 0, 0x2E, 0x40, 0, 0x04, 0x00, 1, 2, 3, 4});
  EXPECT_EQ(ToByte(CheckReply(data.data(), data.size())), 0);
  data[9] ^= 0x01;
  EXPECT_EQ(CheckReply(data.data(), data.size()), ResultCode::CrcMismatch);
}

TEST(CheckReply, RepliesShorterThanTheirLengthFieldAreMalformed) {
  struct Case {
    Bytes body;  // before the CRC
    ResultCode expected;
    const char* what;
  };
  const Case cases[] = {
      {{0x93, 3, 0, 0x2E, 0x40, 0, 0x01, 0x00}, ResultCode::MalformedFrame, "length 1, header and CRC only"},
      {{0x93, 3, 0, 0x2E, 0x40, 0, 0x01, 0x00, 0}, ResultCode::Ok, "length 1 with its code 0"},
      {{0x9B, 0, 0, 0x2E, 0x40, 0, 0x04, 0x00, 1, 2}, ResultCode::MalformedFrame, "announces 4 data bytes, carries 2"},
      {{0x9B, 0, 0, 0x2E, 0x40, 0, 0x02, 0x00, 1, 2, 3}, ResultCode::Ok, "more than announced"},
      {{0x9B, 0, 0, 0x2E, 0x40, 0, 0x00, 0x00}, ResultCode::Ok, "no payload announced"},
  };
  for (const Case& c : cases) {
    Bytes r = Reply(c.body);
    EXPECT_EQ(CheckReply(r.data(), r.size()), c.expected) << c.what;
  }
}

TEST(CheckReply, ShortRepliesNeverReadPastTheCount) {
  EXPECT_EQ(CheckReply(nullptr, 0), ResultCode::MalformedFrame);
  // Eight bytes whose CRC doubles as a length field of 1: no result byte to read.
  Bytes eight(6, 0);
  for (int v = 0; v < 65536; ++v) {
    eight[0] = static_cast<uint8_t>(v);
    eight[1] = static_cast<uint8_t>(v >> 8);
    if (PacketCrc16(eight.data(), 0, 5) == 1) break;
  }
  Bytes r = Reply(eight);
  ASSERT_EQ(r[6] | (r[7] << 8), 1);
  EXPECT_EQ(CheckReply(r.data(), r.size()), ResultCode::MalformedFrame);
}

}  // namespace
}  // namespace vx
