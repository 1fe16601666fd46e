// One handle for a node of a cJSON tree, owning or viewing. Nothing throws;
// failures show as false, defaults, empty strings or empty wrappers.
#pragma once

#include <string>

struct cJSON;

namespace tavro {
namespace commons {
namespace cjson {

class JsonWrapper {
 public:
  JsonWrapper();
  JsonWrapper(cJSON* node, bool owner);
  explicit JsonWrapper(const char* text);
  JsonWrapper(const JsonWrapper& other);
  JsonWrapper(JsonWrapper&& other) noexcept;
  JsonWrapper& operator=(const JsonWrapper& other);
  JsonWrapper& operator=(JsonWrapper&& other) noexcept;
  ~JsonWrapper();

  void parse(const char* text);
  void assign(cJSON* node);
  void setObjectType();
  void setArrayType();
  JsonWrapper* take();
  cJSON* release();
  cJSON* duplicate() const;
  bool isValid() const { return node_ != nullptr; }
  bool isOwner() const { return owner_; }
  cJSON* node() const { return node_; }

  // Navigation: non-owning views.
  JsonWrapper getChild() const;
  JsonWrapper getNext() const;
  JsonWrapper getPrev() const;
  JsonWrapper getObject(const char* name) const;
  JsonWrapper getArray(const char* name) const;
  JsonWrapper getArray(int index) const;
  cJSON* findNode(const char* name) const;
  cJSON* findNode(const char* name, int type) const;
  cJSON* findNode(int index) const;
  bool hasNode(const char* name) const { return findNode(name) != nullptr; }
  int getArraySize() const;
  const char* getName() const;
  bool eraseNode(const char* name);

  // Reads by member name.
  int getIntValue(const char* name, int def) const;
  unsigned getUIntValue(const char* name, unsigned def) const;
  double getDoubleValue(const char* name, double def) const;
  const char* getStringValue(const char* name, const char* def) const;
  bool getBooleanValue(const char* name, bool def) const;
  bool tryGetIntValue(const char* name, int& out) const;
  bool tryGetUIntValue(const char* name, unsigned& out) const;
  bool tryGetStringValue(const char* name, std::string& out) const;
  bool tryGetBooleanValue(const char* name, bool& out) const;

  // Reads by array index (no type check but for booleans).
  int getIntValue(int index, int def) const;
  unsigned getUIntValue(int index, unsigned def) const;
  double getDoubleValue(int index, double def) const;
  const char* getStringValue(int index, const char* def) const;
  bool getBooleanValue(int index, bool def) const;

  // Reads of the node itself.
  int getIntValue(int def) const;
  unsigned getUIntValue(unsigned def) const;
  double getDoubleValue(double def) const;
  const char* getStringValue(const char* def) const;
  bool getBooleanValue(bool def) const;

  // Type tests.
  bool isNull(const char* name) const;
  bool isString(const char* name) const;
  bool isNumber(const char* name) const;
  bool isBoolean(const char* name) const;
  bool isObject(const char* name) const;
  bool isArray(const char* name) const;
  bool isNull(int index) const;
  bool isString(int index) const;
  bool isNumber(int index) const;
  bool isBoolean(int index) const;
  bool isObject(int index) const;
  bool isArray(int index) const;
  bool isObject() const;
  bool isArray() const;
  bool isString() const;
  bool isBoolean() const;
  bool isInt() const;
  bool isUInt() const { return isInt(); }
  bool isDouble() const { return isInt(); }

  // Writes to the node itself.
  void setIntValue(int value);
  void setDoubleValue(double value);
  void setUIntValue(unsigned value) { setDoubleValue(value); }
  void setBooleanValue(bool value);
  void setStringValue(const char* text);

  // Writes to members.
  void setIntValue(const char* name, int value);
  void setDoubleValue(const char* name, double value);
  void setUIntValue(const char* name, unsigned value);
  void setBooleanValue(const char* name, bool value);
  void setStringValue(const char* name, const char* text);
  void setObjectValue(const char* name, const cJSON* node);
  void setObjectValue(const char* name, const JsonWrapper& value);
  void setArrayValue(const char* name, const JsonWrapper& value);

  // Array building.
  bool addStringValueToArray(const char* text);
  bool addIntValueToArray(int value);
  bool addUIntValueToArray(unsigned value);
  bool addBoolValueToArray(bool value);
  bool addItemToArray(cJSON* node);
  bool addItemToObject(const char* name, cJSON* node);

  std::string toString(bool formatted = false) const;
  bool toFile(const char* path) const;
  bool fromFile(const char* path);

  void merge(JsonWrapper& other);
  void merge(const char* text);
  void reverse_merge(JsonWrapper& other);
  void reverse_merge(const char* text);

 private:
  void drop();
  void setNumberMember(const char* name, double value);

  cJSON* node_ = nullptr;
  bool owner_ = true;
};

}  // namespace cjson
}  // namespace commons
}  // namespace tavro
