#include "rtc_sdk/src/base/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace commons {
namespace {

using bytes = std::vector<unsigned char>;

struct endpoint {
  uint16_t port = 0;
  std::string host;
  bool operator==(const endpoint& o) const {
    return port == o.port && host == o.host;
  }
};
packer& operator<<(packer& p, const endpoint& e) { return p << e.port << e.host; }
unpacker& operator>>(unpacker& u, endpoint& e) { return u >> e.port >> e.host; }

// A message with one field of every encoding kind.
struct sample_packet : packet {
  sample_packet() : packet(7, 9) {}
  uint8_t flag = 0;
  int16_t delta = 0;
  uint32_t sid = 0;
  uint64_t ts = 0;
  std::string name;
  std::vector<uint16_t> ports;
  std::map<uint32_t, std::string> tags;
  endpoint server;
  std::vector<endpoint> backups;

  void marshall(packer& p) const override {
    packet::marshall(p);
    p << flag << delta << sid << ts << name << ports << tags << server << backups;
  }
  void unmarshall(unpacker& u) override {
    packet::unmarshall(u);
    u >> flag >> delta >> sid >> ts >> name >> ports >> tags >> server >> backups;
  }
  bool same_fields(const sample_packet& o) const {
    return service_id == o.service_id && uri == o.uri && flag == o.flag &&
           delta == o.delta && sid == o.sid && ts == o.ts && name == o.name &&
           ports == o.ports && tags == o.tags && server == o.server &&
           backups == o.backups;
  }
};

bytes packed(const packet& pk) {
  packer p;
  pk.pack(p);
  return bytes(p.buffer(), p.buffer() + p.length());
}

struct wire_row {
  const char* what;
  sample_packet pk;
  bytes wire;
};

std::vector<wire_row> wire_rows() {
  std::vector<wire_row> rows;
  {
    wire_row r{"all fields empty", {}, {}};
    r.wire = {
        0x1F, 0x00,              // total length 31
        0x07, 0x00,              // service id
        0x09, 0x00,              // uri
        0x00,                    // flag
        0x00, 0x00,              // delta
        0x00, 0x00, 0x00, 0x00,  // sid
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ts
        0x00, 0x00,              // name: empty
        0x00, 0x00,              // ports: none
        0x00, 0x00,              // tags: none
        0x00, 0x00,              // server.port
        0x00, 0x00,              // server.host: empty
        0x00, 0x00,              // backups: none
    };
    r.wire[0] = static_cast<unsigned char>(r.wire.size());
    rows.push_back(r);
  }
  {
    wire_row r{"every field set", {}, {}};
    r.pk.flag = 0xAB;
    r.pk.delta = -2;
    r.pk.sid = 0x01020304;
    r.pk.ts = 0x1122334455667788ull;
    r.pk.name = "abc";
    r.pk.ports = {80, 0x1F90};
    r.pk.tags = {{2, "b"}, {1, "a"}};
    r.pk.server = {0x1234, "h"};
    r.pk.backups = {{1, ""}};
    r.wire = {
        0x00, 0x00,                                      // total length
        0x07, 0x00, 0x09, 0x00,                          // service id, uri
        0xAB,                                            // flag
        0xFE, 0xFF,                                      // delta -2
        0x04, 0x03, 0x02, 0x01,                          // sid
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // ts
        0x03, 0x00, 'a', 'b', 'c',                       // name
        0x02, 0x00, 0x50, 0x00, 0x90, 0x1F,              // ports 80, 8080
        0x02, 0x00,                                      // tags: 2 entries
        0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'a',         //   1 -> "a" (key order)
        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 'b',         //   2 -> "b"
        0x34, 0x12, 0x01, 0x00, 'h',                     // server inline
        0x01, 0x00, 0x01, 0x00, 0x00, 0x00,              // backups: {1, ""}
    };
    r.wire[0] = static_cast<unsigned char>(r.wire.size());
    rows.push_back(r);
  }
  return rows;
}

TEST(PacketWire, BuildsAndParsesEveryRowAndRefusesEveryTruncation) {
  for (const auto& row : wire_rows()) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(packed(row.pk), row.wire);

    const char* data = reinterpret_cast<const char*>(row.wire.data());
    uint16_t len = 0;
    ASSERT_EQ(check_frame(data, row.wire.size(), &len), frame_check::whole);
    ASSERT_EQ(len, row.wire.size());
    uint16_t sid = 0, uri = 0;
    ASSERT_TRUE(peek_header(data, row.wire.size(), &sid, &uri));
    EXPECT_EQ(sid, 7);
    EXPECT_EQ(uri, 9);

    sample_packet parsed;
    parsed.service_id = parsed.uri = 0;
    unpacker u(data, len);
    parsed.unmarshall(u);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u.remaining(), 0u);
    EXPECT_TRUE(parsed.same_fields(row.pk));
    EXPECT_EQ(packed(parsed), row.wire);

    for (size_t cut = 0; cut < row.wire.size(); ++cut) {
      sample_packet p;
      unpacker t(data, cut);
      p.unmarshall(t);
      EXPECT_FALSE(t.ok()) << "prefix of " << cut << " bytes";
      EXPECT_LE(t.position(), cut);
    }
  }
}

TEST(PacketWire, ForgedCountsAndLengthsAreRefusedWithoutReadingOn) {
  enum kind { text, u16_list, map };
  struct row {
    const char* what;
    kind field;
    bytes body;  // after the 6-byte header
  };
  const row rows[] = {
      {"text longer than packet", text, {0x05, 0x00, 'a', 'b'}},
      {"count of 65535 u16 with two bytes", u16_list, {0xFF, 0xFF, 0x01, 0x00}},
      {"count larger than map entries", map, {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    bytes wire = {0, 0, 7, 0, 9, 0};
    wire.insert(wire.end(), r.body.begin(), r.body.end());
    wire[0] = static_cast<unsigned char>(wire.size());
    unpacker u(reinterpret_cast<const char*>(wire.data()), wire.size());
    packet header;
    header.unmarshall(u);
    ASSERT_TRUE(u.ok());
    std::string s;
    std::vector<uint16_t> v;
    std::map<uint32_t, std::string> m;
    if (r.field == text) u >> s;
    else if (r.field == u16_list) u >> v;
    else u >> m;
    EXPECT_FALSE(u.ok());
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(m.empty());
    uint8_t after = 0x55;
    u >> after;
    EXPECT_EQ(after, 0) << "reads after a failure give zero";
  }
}

TEST(PacketWire, RepeatedMapKeyKeepsTheFirstValue) {
  // count 3: 5 -> "a", 5 -> "b", 6 -> "c"
  const bytes body = {0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 'a',
                      0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 'b',
                      0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 'c'};
  unpacker u(reinterpret_cast<const char*>(body.data()), body.size(), 0);
  std::map<uint32_t, std::string> m;
  u >> m;
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(m, (std::map<uint32_t, std::string>{{5, "a"}, {6, "c"}}));
}

TEST(PacketWire, NestedPacketMustFillItsBytesExactly) {
  sample_packet inner;
  inner.name = "in";
  const bytes whole = packed(inner);
  auto text = [](const bytes& b) { return std::string(b.begin(), b.end()); };
  struct row {
    const char* what;
    std::string data;
    bool ok;
  };
  bytes longer_field = whole;
  longer_field[0] = static_cast<unsigned char>(whole.size() + 1);
  bytes shorter_field = whole;
  shorter_field[0] = static_cast<unsigned char>(whole.size() - 1);
  bytes trailing = whole;
  trailing.push_back(0);
  trailing[0] = static_cast<unsigned char>(trailing.size());
  const row rows[] = {
      {"exact", text(whole), true},
      {"length field says one more", text(longer_field), false},
      {"length field says one less", text(shorter_field), false},
      {"a byte the fields do not take", text(trailing), false},
      {"cut", text(whole).substr(0, whole.size() - 1), false},
      {"empty", std::string(), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    sample_packet out;
    EXPECT_EQ(unpack_whole(r.data.data(), r.data.size(), out), r.ok);
    if (r.ok) {
      EXPECT_TRUE(out.same_fields(inner));
    }
  }
}

TEST(PacketWire, HeaderOnlyAndTextEncodings) {
  EXPECT_EQ(packed(packet(0x0102, 0x0304)),
            (bytes{0x06, 0x00, 0x02, 0x01, 0x04, 0x03}));

  packer p;
  p.push(std::string());
  p.push(std::string("xyz"));
  p.finish();
  EXPECT_EQ(bytes(p.buffer(), p.buffer() + p.length()),
            (bytes{0x09, 0x00, 0x00, 0x00, 0x03, 0x00, 'x', 'y', 'z'}));
}

TEST(Packer, GrowsByFourOrToTheExactNeed) {
  packer small;
  EXPECT_EQ(small.capacity(), 1024u);
  std::vector<size_t> sizes;
  while (small.position() < 5000) {
    small.push(static_cast<unsigned int>(small.position()));
    if (sizes.empty() || sizes.back() != small.capacity())
      sizes.push_back(small.capacity());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1024, 4096, 16384}));

  packer big;
  packet(1, 2).marshall(big);
  big.push_raw(std::string(5000, 'x').data(), 5000);
  EXPECT_EQ(big.capacity(), 5006u);
  big.finish();
  EXPECT_EQ(big.length(), 5006);
}

TEST(Packer, OversizePacketPacksToNothing) {
  struct row {
    const char* what;
    size_t text;
    size_t repeats;
  };
  const row rows[] = {
      {"one text over 65535 bytes", 70000, 1},
      {"many texts past 65535 in total", 30000, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    packer p;
    packet(1, 2).marshall(p);
    for (size_t i = 0; i < r.repeats; ++i) p.push(std::string(r.text, 'a'));
    p.finish();
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(p.length(), 0);
  }
  packer exact;
  exact.push_raw(std::string(0xFFFF - 2, 'a').data(), 0xFFFF - 2);
  exact.finish();
  EXPECT_TRUE(exact.ok());
  EXPECT_EQ(exact.length(), 0xFFFF);
}

TEST(FrameCheck, DatagramsAndStreamFronts) {
  struct row {
    const char* what;
    bytes data;
    frame_check expect;
    uint16_t length;
  };
  const row rows[] = {
      {"10 bytes, length says 12", {12, 0, 1, 0, 2, 0, 0, 0, 0, 0}, frame_check::partial, 0},
      {"12 bytes, length says 10", {10, 0, 1, 0, 2, 0, 0, 0, 0, 0, 9, 9}, frame_check::whole, 10},
      {"two bytes only", {6, 0}, frame_check::partial, 0},
      {"length smaller than header", {5, 0, 1, 0, 2, 0}, frame_check::malformed, 0},
      {"length zero", {0, 0, 1, 0, 2, 0}, frame_check::malformed, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    uint16_t len = 0;
    EXPECT_EQ(check_frame(reinterpret_cast<const char*>(r.data.data()),
                          r.data.size(), &len),
              r.expect);
    EXPECT_EQ(len, r.length);
  }
}

TEST(FrameCheck, StreamWithOneAndAHalfPacketsYieldsOneAndKeepsTheRest) {
  sample_packet a;
  a.name = "first";
  sample_packet b;
  b.name = "second";
  bytes first = packed(a), second = packed(b);
  bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.begin() + second.size() / 2);

  std::vector<std::string> names;
  size_t consumed = 0;
  for (int guard = 0; guard < 4; ++guard) {
    const char* front = reinterpret_cast<const char*>(stream.data()) + consumed;
    uint16_t len = 0;
    if (check_frame(front, stream.size() - consumed, &len) != frame_check::whole)
      break;
    sample_packet pk;
    unpacker u(front, len);
    pk.unmarshall(u);
    ASSERT_TRUE(u.ok());
    names.push_back(pk.name);
    consumed += len;
  }
  EXPECT_EQ(names, std::vector<std::string>{"first"});
  EXPECT_EQ(stream.size() - consumed, second.size() / 2);
}

}  // namespace
}  // namespace commons
}  // namespace tavro
