// The generated report schema against the field listing of its message
// tables, and its wire form against the reference protobuf decoder.
#include <gtest/gtest.h>
#include <protobuf-c/protobuf-c.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/cache_items.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/counter.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/kelda_report_items.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/message.pb-c.h"
#include "rtc_sdk/src/ombris/protobuf-c/gen-cpp/quorsdk_report_items.pb-c.h"

namespace {

// Every descriptor the generated headers declare, in declaration order.
const ProtobufCMessageDescriptor* const kAll[] = {
#define DESCRIPTOR(n) &n##__descriptor,
#include "schema_descriptors.inc"
#undef DESCRIPTOR
};

std::string typeName(const ProtobufCFieldDescriptor& f) {
  switch (f.type) {
    case PROTOBUF_C_TYPE_INT32: return "int32";
    case PROTOBUF_C_TYPE_INT64: return "int64";
    case PROTOBUF_C_TYPE_UINT32: return "uint32";
    case PROTOBUF_C_TYPE_BOOL: return "bool";
    case PROTOBUF_C_TYPE_STRING: return "string";
    case PROTOBUF_C_TYPE_BYTES: return "bytes";
    case PROTOBUF_C_TYPE_MESSAGE: return static_cast<const ProtobufCMessageDescriptor*>(f.descriptor)->name;
    default: return "other(" + std::to_string(f.type) + ")";  // not a type the schema uses
  }
}

std::string labelName(ProtobufCLabel l) {
  switch (l) {
    case PROTOBUF_C_LABEL_NONE: return "singular";  // proto3: no presence of its own
    case PROTOBUF_C_LABEL_REPEATED: return "repeated";
    case PROTOBUF_C_LABEL_OPTIONAL: return "optional";
    case PROTOBUF_C_LABEL_REQUIRED: return "required";
  }
  return "?";
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(ReportSchemaTest, DescriptorsEqualTheFieldListing) {
  std::vector<std::tuple<std::string, unsigned, std::string>> dump;
  for (const ProtobufCMessageDescriptor* d : kAll) {
    for (unsigned i = 0; i < d->n_fields; ++i) {
      const ProtobufCFieldDescriptor& f = d->fields[i];
      dump.emplace_back(d->name, f.id,
                        std::string(d->name) + " " + std::to_string(f.id) + " " + f.name + " " + typeName(f) + " " +
                            labelName(f.label));
    }
  }
  std::sort(dump.begin(), dump.end());

  std::vector<std::string> listing;
  std::istringstream in(readFile(SCHEMA_LISTING));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') listing.push_back(line);
  }
  ASSERT_FALSE(listing.empty()) << SCHEMA_LISTING;

  std::vector<std::string> generated;
  for (const auto& row : dump) generated.push_back(std::get<2>(row));
  std::vector<std::string> missing, extra;
  std::vector<std::string> a = listing, b = generated;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(missing));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(extra));
  for (const auto& m : missing) ADD_FAILURE() << "listed but not generated: " << m;
  for (const auto& e : extra) ADD_FAILURE() << "generated but not listed: " << e;
  EXPECT_EQ(generated, listing);  // same order too: by message, then number
}

TEST(ReportSchemaTest, FivePackagesWithTheirMessageCounts) {
  std::map<std::string, int> per_package;
  for (const ProtobufCMessageDescriptor* d : kAll) ++per_package[d->package_name];
  const std::map<std::string, int> expected = {
      {"io.tavro.pb.message", 1}, {"io.tavro.pb.counter", 2}, {"io.tavro.pb.cache", 2},
      {"io.tavro.pb.kelda", 85},  {"io.tavro.pb.quorsdk", 19},
  };
  EXPECT_EQ(per_package, expected);
}

// Repeated numbers go one key per element, and no field declares a default.
TEST(ReportSchemaTest, NoFieldIsPackedOrHasADefault) {
  for (const ProtobufCMessageDescriptor* d : kAll) {
    for (unsigned i = 0; i < d->n_fields; ++i) {
      const ProtobufCFieldDescriptor& f = d->fields[i];
      EXPECT_EQ(f.flags & PROTOBUF_C_FIELD_FLAG_PACKED, 0u) << d->name << "." << f.name;
      if (f.type != PROTOBUF_C_TYPE_STRING) {
        EXPECT_EQ(f.default_value, nullptr) << d->name << "." << f.name;
      }
    }
  }
}

TEST(ReportSchemaTest, MessagingPackageKeepsItsDeclarationOrder) {
  std::vector<std::string> order;
  for (const ProtobufCMessageDescriptor* d : kAll) {
    if (std::string(d->package_name) == "io.tavro.pb.quorsdk") order.push_back(d->short_name);
  }
  const std::vector<std::string> expected = {
      "CommonIndex", "Session",       "ApEvent",          "Link",          "Logout",
      "TxMessage",   "RxMessage",     "KickedOff",        "TxMessageRes",  "ChnJoin",
      "ChnJoinRes",  "ChnLeave",      "ChnGetMembers",    "ChnGetMembersRes", "ChnMemberJoined",
      "ChnMemberLeft", "QueryPeersOnlineStatus", "QueryPeersOnlineStatusRes", "RenewToken",
  };
  EXPECT_EQ(order, expected);
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ombris_schema_test.XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The reference decoder reads our bytes with the schema source: the fields
// that were set, with their values, and nothing else.
TEST(ReportSchemaTest, ProtocDecodesAPackedSessionWithTheFieldsSetAndNoOthers) {
  const std::string protoc = PROTOC_PATH;
  if (protoc.empty() || access(protoc.c_str(), X_OK) != 0)
    GTEST_SKIP() << "protoc (protobuf-compiler) is not installed; scripts/install-deps adds it";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());

  Io__Tavro__Pb__Kelda__Session s = IO__TAVRO__PB__KELDA__SESSION__INIT;
  s.sid = const_cast<char*>("sid-1");
  s.cid = 4294967295LL;
  s.lts = 1700000000123LL;
  s.vk = const_cast<char*>("app-1");
  s.net1 = 2;
  s.os1 = 6;
  s.stringuid = const_cast<char*>("user \"q\"");
  s.cpuid = const_cast<char*>("CPU_NA");
  s.configelapsed = -1;
  s.isabtestsuccess = 1;
  std::string bytes(io__tavro__pb__kelda__session__get_packed_size(&s), '\0');
  io__tavro__pb__kelda__session__pack(&s, reinterpret_cast<uint8_t*>(&bytes[0]));
  {
    std::ofstream f(dir.path() + "/session.bin", std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string cmd = protoc + " --proto_path=" SCHEMA_DIR " --decode=io.tavro.pb.kelda.Session " SCHEMA_DIR
                          "/kelda_report_items.proto < " + dir.path() + "/session.bin > " + dir.path() +
                          "/session.txt 2> " + dir.path() + "/err.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(dir.path() + "/err.txt");
  EXPECT_EQ(readFile(dir.path() + "/session.txt"),
            "sid: \"sid-1\"\n"
            "cid: 4294967295\n"
            "lts: 1700000000123\n"
            "vk: \"app-1\"\n"
            "net1: 2\n"
            "os1: 6\n"
            "stringUid: \"user \\\"q\\\"\"\n"
            "cpuid: \"CPU_NA\"\n"
            "configElapsed: -1\n"
            "isABTestSuccess: true\n");
}

}  // namespace
