// Common base of the module's components: owns the cores' opaque handles and
// runs their create / initialise / configure / destroy cycle.
#pragma once

#include <vector>

namespace TavroRTC {

class AudioProcessingImpl;
struct AudioProcessingConfig;

class ProcessingComponent {
 public:
  explicit ProcessingComponent(const AudioProcessingImpl* apm);
  virtual ~ProcessingComponent();

  virtual int Initialize();
  virtual void ApplyConfig(const AudioProcessingConfig& /*config*/) {}
  virtual int Destroy();
  virtual int Configure();

  bool component_enabled() const { return active_; }
  int num_handles() const { return handle_count_; }

 protected:
  typedef void* Handle;

  int EnableComponent(bool enable);
  Handle handle(int index) const;
  // Asked for by the owner; active only once its initialisation succeeded.
  bool enabled() const { return enabled_; }
  const AudioProcessingImpl* apm() const { return apm_; }

 private:
  virtual Handle CreateHandle() const = 0;
  virtual int InitializeHandle(Handle handle) const = 0;
  virtual int ConfigureHandle(Handle handle) const = 0;
  virtual int DestroyHandle(Handle handle) const = 0;
  virtual int handles_needed() const = 0;
  virtual int GetHandleError(Handle handle) const = 0;

  const AudioProcessingImpl* apm_;
  std::vector<Handle> handles_;
  bool initialized_;
  bool enabled_;
  bool active_;
  int num_handles_;
  int handle_count_;
};

}  // namespace TavroRTC
