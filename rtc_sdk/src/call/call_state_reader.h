// Reads of the call's "rtc." parameters and state that the media-server
// session's data set needs; the call context implements it.
#pragma once

namespace tavro {
namespace rtc {

class ICallStateReader {
 public:
  virtual ~ICallStateReader() {}
  // The parameter's current value, its default while never set.
  virtual bool boolParameter(const char* key) const = 0;
  virtual int intParameter(const char* key) const = 0;
  // The confirmed client role: 1 broadcaster, 2 audience.
  virtual int clientRole() const = 0;
};

}  // namespace rtc
}  // namespace tavro
