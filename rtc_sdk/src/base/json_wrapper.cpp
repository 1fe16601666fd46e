#include "rtc_sdk/src/base/json_wrapper.h"

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavro {
namespace commons {
namespace cjson {
namespace {

constexpr size_t kMaxFileBytes = 65535;

int type_of(const cJSON* n) { return n ? (n->type & 0xFF) : 0; }

unsigned to_uint(double v) {
  // Truncate toward zero into 64 bits, keep the low 32; out-of-range values
  // are clamped first so the conversion stays defined.
  if (!(v > -9.2e18)) return static_cast<unsigned>(INT64_MIN);
  if (!(v < 9.2e18)) return static_cast<unsigned>(INT64_MAX);
  return static_cast<unsigned>(static_cast<int64_t>(v));
}

void set_number(cJSON* n, double v) { cJSON_SetNumberHelper(n, v); }

// Replaces a member keeping its name; the old member is deleted.
void replace_member(cJSON* parent, cJSON* old, cJSON* repl) {
  if (!repl) return;
  std::string name = old->string ? old->string : "";
  cJSON_ReplaceItemInObjectCaseSensitive(parent, name.c_str(), repl);
}

// Moves the children of src into dst; source values win, equal-typed
// non-empty containers under one name merge recursively.
void merge_nodes(cJSON* dst, cJSON* src) {
  if (!dst || !src || type_of(dst) != type_of(src)) return;
  cJSON* child = src->child;
  while (child) {
    cJSON* next = child->next;
    cJSON* mine = child->string ? cJSON_GetObjectItem(dst, child->string) : nullptr;
    if (!mine) {
      cJSON_DetachItemViaPointer(src, child);
      cJSON_AddItemToArray(dst, child);
    } else if (mine->child && child->child && type_of(mine) == type_of(child)) {
      merge_nodes(mine, child);
    } else {
      cJSON_DetachItemViaPointer(src, child);
      cJSON_ReplaceItemViaPointer(dst, mine, child);
    }
    child = next;
  }
}

}  // namespace

JsonWrapper::JsonWrapper() = default;
JsonWrapper::JsonWrapper(cJSON* node, bool owner) : node_(node), owner_(owner) {}
JsonWrapper::JsonWrapper(const char* text) { parse(text); }

JsonWrapper::JsonWrapper(const JsonWrapper& other) : node_(other.duplicate()), owner_(true) {}

JsonWrapper::JsonWrapper(JsonWrapper&& other) noexcept : node_(other.node_), owner_(other.owner_) {
  other.node_ = nullptr;
  other.owner_ = false;
}

JsonWrapper& JsonWrapper::operator=(const JsonWrapper& other) {
  if (this == &other) return *this;
  cJSON* copy = other.duplicate();
  drop();
  node_ = copy;
  owner_ = true;
  return *this;
}

JsonWrapper& JsonWrapper::operator=(JsonWrapper&& other) noexcept {
  if (this == &other) return *this;
  drop();
  node_ = other.node_;
  owner_ = other.owner_;
  other.node_ = nullptr;
  other.owner_ = false;
  return *this;
}

JsonWrapper::~JsonWrapper() { drop(); }

void JsonWrapper::drop() {
  if (owner_ && node_) cJSON_Delete(node_);
  node_ = nullptr;
}

void JsonWrapper::parse(const char* text) {
  drop();
  owner_ = true;
  if (text && *text) node_ = cJSON_Parse(text);
}

void JsonWrapper::assign(cJSON* node) {
  drop();
  node_ = node;
  owner_ = true;
}

void JsonWrapper::setObjectType() { assign(cJSON_CreateObject()); }
void JsonWrapper::setArrayType() { assign(cJSON_CreateArray()); }

JsonWrapper* JsonWrapper::take() {
  if (owner_) {
    JsonWrapper* w = new JsonWrapper(node_, true);
    node_ = nullptr;
    owner_ = false;
    return w;
  }
  return new JsonWrapper(duplicate(), true);
}

cJSON* JsonWrapper::release() {
  if (!owner_) return nullptr;
  cJSON* n = node_;
  node_ = nullptr;
  owner_ = false;
  return n;
}

cJSON* JsonWrapper::duplicate() const { return node_ ? cJSON_Duplicate(node_, 1) : nullptr; }

JsonWrapper JsonWrapper::getChild() const { return JsonWrapper(node_ ? node_->child : nullptr, false); }
JsonWrapper JsonWrapper::getNext() const { return JsonWrapper(node_ ? node_->next : nullptr, false); }

JsonWrapper JsonWrapper::getPrev() const {
  // cJSON links the first child's prev to the last child; that is no sibling.
  cJSON* p = node_ ? node_->prev : nullptr;
  return JsonWrapper(p && p->next == node_ ? p : nullptr, false);
}

JsonWrapper JsonWrapper::getObject(const char* name) const {
  return JsonWrapper(findNode(name, cJSON_Object), false);
}
JsonWrapper JsonWrapper::getArray(const char* name) const {
  return JsonWrapper(findNode(name, cJSON_Array), false);
}
JsonWrapper JsonWrapper::getArray(int index) const {
  cJSON* n = findNode(index);
  return JsonWrapper(type_of(n) == cJSON_Array ? n : nullptr, false);
}

cJSON* JsonWrapper::findNode(const char* name) const {
  if (!node_ || !name || !*name) return nullptr;
  return cJSON_GetObjectItem(node_, name);
}

cJSON* JsonWrapper::findNode(const char* name, int type) const {
  cJSON* n = findNode(name);
  return type_of(n) == type ? n : nullptr;
}

cJSON* JsonWrapper::findNode(int index) const {
  if (!node_ || index < 0) return nullptr;
  return cJSON_GetArrayItem(node_, index);
}

int JsonWrapper::getArraySize() const { return node_ ? cJSON_GetArraySize(node_) : 0; }
const char* JsonWrapper::getName() const { return node_ ? node_->string : nullptr; }

bool JsonWrapper::eraseNode(const char* name) {
  cJSON* n = findNode(name);
  if (!n) return false;
  cJSON_Delete(cJSON_DetachItemViaPointer(node_, n));
  return true;
}

int JsonWrapper::getIntValue(const char* name, int def) const {
  cJSON* n = findNode(name, cJSON_Number);
  return n ? n->valueint : def;
}
unsigned JsonWrapper::getUIntValue(const char* name, unsigned def) const {
  cJSON* n = findNode(name, cJSON_Number);
  return n ? to_uint(n->valuedouble) : def;
}
double JsonWrapper::getDoubleValue(const char* name, double def) const {
  cJSON* n = findNode(name, cJSON_Number);
  return n ? n->valuedouble : def;
}
const char* JsonWrapper::getStringValue(const char* name, const char* def) const {
  cJSON* n = findNode(name, cJSON_String);
  return n ? n->valuestring : def;
}
bool JsonWrapper::getBooleanValue(const char* name, bool def) const {
  int t = type_of(findNode(name));
  return t == cJSON_True ? true : t == cJSON_False ? false : def;
}
bool JsonWrapper::tryGetIntValue(const char* name, int& out) const {
  cJSON* n = findNode(name, cJSON_Number);
  if (n) out = n->valueint;
  return n != nullptr;
}
bool JsonWrapper::tryGetUIntValue(const char* name, unsigned& out) const {
  cJSON* n = findNode(name, cJSON_Number);
  if (n) out = to_uint(n->valuedouble);
  return n != nullptr;
}
bool JsonWrapper::tryGetStringValue(const char* name, std::string& out) const {
  cJSON* n = findNode(name, cJSON_String);
  if (n && n->valuestring) out = n->valuestring;
  return n != nullptr;
}
bool JsonWrapper::tryGetBooleanValue(const char* name, bool& out) const {
  cJSON* n = findNode(name);
  if (!n) return false;
  if (type_of(n) == cJSON_True) out = true;
  if (type_of(n) == cJSON_False) out = false;
  return true;
}

int JsonWrapper::getIntValue(int index, int def) const {
  cJSON* n = findNode(index);
  return n ? n->valueint : def;
}
unsigned JsonWrapper::getUIntValue(int index, unsigned def) const {
  cJSON* n = findNode(index);
  return n ? to_uint(n->valuedouble) : def;
}
double JsonWrapper::getDoubleValue(int index, double def) const {
  cJSON* n = findNode(index);
  return n ? n->valuedouble : def;
}
const char* JsonWrapper::getStringValue(int index, const char* def) const {
  cJSON* n = findNode(index);
  return n ? n->valuestring : def;
}
bool JsonWrapper::getBooleanValue(int index, bool def) const {
  int t = type_of(findNode(index));
  return t == cJSON_True ? true : t == cJSON_False ? false : def;
}

int JsonWrapper::getIntValue(int def) const { return isInt() ? node_->valueint : def; }
unsigned JsonWrapper::getUIntValue(unsigned def) const { return isInt() ? to_uint(node_->valuedouble) : def; }
double JsonWrapper::getDoubleValue(double def) const { return isInt() ? node_->valuedouble : def; }
const char* JsonWrapper::getStringValue(const char* def) const { return isString() ? node_->valuestring : def; }
bool JsonWrapper::getBooleanValue(bool def) const {
  int t = type_of(node_);
  return t == cJSON_True ? true : t == cJSON_False ? false : def;
}

bool JsonWrapper::isNull(const char* name) const { return findNode(name, cJSON_NULL) != nullptr; }
bool JsonWrapper::isString(const char* name) const { return findNode(name, cJSON_String) != nullptr; }
bool JsonWrapper::isNumber(const char* name) const { return findNode(name, cJSON_Number) != nullptr; }
bool JsonWrapper::isBoolean(const char* name) const {
  int t = type_of(findNode(name));
  return t == cJSON_True || t == cJSON_False;
}
bool JsonWrapper::isObject(const char* name) const { return findNode(name, cJSON_Object) != nullptr; }
bool JsonWrapper::isArray(const char* name) const { return findNode(name, cJSON_Array) != nullptr; }
bool JsonWrapper::isNull(int index) const { return type_of(findNode(index)) == cJSON_NULL; }
bool JsonWrapper::isString(int index) const { return type_of(findNode(index)) == cJSON_String; }
bool JsonWrapper::isNumber(int index) const { return type_of(findNode(index)) == cJSON_Number; }
bool JsonWrapper::isBoolean(int index) const {
  int t = type_of(findNode(index));
  return t == cJSON_True || t == cJSON_False;
}
bool JsonWrapper::isObject(int index) const { return type_of(findNode(index)) == cJSON_Object; }
bool JsonWrapper::isArray(int index) const { return type_of(findNode(index)) == cJSON_Array; }
bool JsonWrapper::isObject() const { return type_of(node_) == cJSON_Object; }
bool JsonWrapper::isArray() const { return type_of(node_) == cJSON_Array; }
bool JsonWrapper::isString() const { return type_of(node_) == cJSON_String; }
bool JsonWrapper::isBoolean() const {
  int t = type_of(node_);
  return t == cJSON_True || t == cJSON_False;
}
bool JsonWrapper::isInt() const { return type_of(node_) == cJSON_Number; }

void JsonWrapper::setIntValue(int value) { setDoubleValue(value); }

void JsonWrapper::setDoubleValue(double value) {
  if (isInt())
    set_number(node_, value);
  else
    assign(cJSON_CreateNumber(value));
}

void JsonWrapper::setBooleanValue(bool value) {
  if (isBoolean())
    node_->type = (node_->type & ~0xFF) | (value ? cJSON_True : cJSON_False);
  else
    assign(cJSON_CreateBool(value));
}

void JsonWrapper::setStringValue(const char* text) { assign(cJSON_CreateString(text)); }

void JsonWrapper::setNumberMember(const char* name, double value) {
  if (!node_ || !name) return;
  cJSON* n = cJSON_GetObjectItem(node_, name);
  if (!n)
    cJSON_AddItemToObject(node_, name, cJSON_CreateNumber(value));
  else if (type_of(n) != cJSON_Number)
    replace_member(node_, n, cJSON_CreateNumber(value));
  else
    set_number(n, value);
}

void JsonWrapper::setIntValue(const char* name, int value) { setNumberMember(name, value); }
void JsonWrapper::setDoubleValue(const char* name, double value) { setNumberMember(name, value); }
void JsonWrapper::setUIntValue(const char* name, unsigned value) { setNumberMember(name, value); }

void JsonWrapper::setBooleanValue(const char* name, bool value) {
  if (!node_ || !name) return;
  cJSON* n = cJSON_GetObjectItem(node_, name);
  int want = value ? cJSON_True : cJSON_False;
  if (!n)
    cJSON_AddItemToObject(node_, name, cJSON_CreateBool(value));
  else if (type_of(n) != want)
    replace_member(node_, n, cJSON_CreateBool(value));
}

void JsonWrapper::setStringValue(const char* name, const char* text) {
  if (!node_ || !name) return;
  cJSON* n = cJSON_GetObjectItem(node_, name);
  if (n && !text)
    cJSON_Delete(cJSON_DetachItemViaPointer(node_, n));
  else if (n)
    replace_member(node_, n, cJSON_CreateString(text));
  else if (text)
    cJSON_AddItemToObject(node_, name, cJSON_CreateString(text));
}

void JsonWrapper::setObjectValue(const char* name, const cJSON* value) {
  if (!node_ || !name || !value) return;
  cJSON* copy = cJSON_Duplicate(value, 1);
  if (!copy) return;
  cJSON* n = cJSON_GetObjectItem(node_, name);
  if (n)
    replace_member(node_, n, copy);
  else
    cJSON_AddItemToObject(node_, name, copy);
}

void JsonWrapper::setObjectValue(const char* name, const JsonWrapper& value) { setObjectValue(name, value.node_); }
void JsonWrapper::setArrayValue(const char* name, const JsonWrapper& value) { setObjectValue(name, value.node_); }

bool JsonWrapper::addStringValueToArray(const char* text) {
  if (!node_ || !text) return false;
  return cJSON_AddItemToArray(node_, cJSON_CreateString(text));
}
bool JsonWrapper::addIntValueToArray(int value) {
  return node_ && cJSON_AddItemToArray(node_, cJSON_CreateNumber(value));
}
bool JsonWrapper::addUIntValueToArray(unsigned value) {
  return node_ && cJSON_AddItemToArray(node_, cJSON_CreateNumber(value));
}
bool JsonWrapper::addBoolValueToArray(bool value) {
  return node_ && cJSON_AddItemToArray(node_, cJSON_CreateBool(value));
}
bool JsonWrapper::addItemToArray(cJSON* item) { return node_ && item && cJSON_AddItemToArray(node_, item); }
bool JsonWrapper::addItemToObject(const char* name, cJSON* item) {
  return node_ && name && item && cJSON_AddItemToObject(node_, name, item);
}

std::string JsonWrapper::toString(bool formatted) const {
  if (!node_) return std::string();
  if (isString()) return node_->valuestring ? node_->valuestring : "";
  char* text = formatted ? cJSON_Print(node_) : cJSON_PrintUnformatted(node_);
  if (!text) return std::string();
  std::string out(text);
  cJSON_free(text);
  return out;
}

bool JsonWrapper::toFile(const char* path) const {
  if (!node_ || !path || !*path) return false;
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  char* text = cJSON_Print(node_);
  bool ok = false;
  if (text) {
    size_t len = strlen(text);
    ok = fwrite(text, 1, len, f) == len;
    cJSON_free(text);
  }
  ok = (fclose(f) == 0) && ok;
  return ok;
}

bool JsonWrapper::fromFile(const char* path) {
  if (!path) return false;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  std::vector<char> buf(kMaxFileBytes + 1, '\0');
  size_t n = fread(buf.data(), 1, kMaxFileBytes, f);
  fclose(f);
  if (n == 0) return false;
  buf[n] = '\0';
  parse(buf.data());
  return isValid();
}

void JsonWrapper::merge(JsonWrapper& other) {
  if (!other.node_) return;
  if (node_) {
    merge_nodes(node_, other.node_);
    return;
  }
  // Taking a view's node as owner would free a tree owned elsewhere.
  if (other.owner_) {
    assign(other.node_);
    other.owner_ = false;
  } else {
    assign(other.duplicate());
  }
}

void JsonWrapper::merge(const char* text) {
  JsonWrapper other(text);
  merge(other);
}

void JsonWrapper::reverse_merge(JsonWrapper& other) {
  if (!other.node_) return;
  if (node_) merge_nodes(other.node_, node_);
  if (other.owner_) {
    assign(other.node_);
    other.owner_ = false;
  } else {
    assign(other.duplicate());
  }
}

void JsonWrapper::reverse_merge(const char* text) {
  JsonWrapper other(text);
  reverse_merge(other);
}

}  // namespace cjson
}  // namespace commons
}  // namespace tavro
