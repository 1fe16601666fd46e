// Helpers shared by the call manager's source files.
#pragma once

#include <algorithm>
#include <string>

#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk/src/call/call_manager.h"

namespace tavro {
namespace rtc {
namespace detail {

inline std::string packToString(const commons::packet& payload) {
  commons::packer p;
  payload.pack(p);
  return std::string(p.buffer(), p.length());
}

// Visits the entries in order; the first non-zero answer ends the walk.
template <class F, class P>
int runChain(const CallManager::Chain<F>& chain, int (F::*op)(P&), P& item) {
  for (const CallManager::FilterItem<F>& entry : chain) {
    const int result = (entry.filter->*op)(item);
    if (result != 0) return result;
  }
  return 0;
}

// The chain's filters after `after`, as runChain.
template <class F, class P>
int runChainAfter(const CallManager::Chain<F>& chain, const F* after, int (F::*op)(P&), P& item) {
  bool past = false;
  for (const CallManager::FilterItem<F>& entry : chain) {
    if (past) {
      const int result = (entry.filter->*op)(item);
      if (result != 0) return result;
    }
    past = past || entry.filter == after;
  }
  return 0;
}

template <class F>
void sortChain(CallManager::Chain<F>& chain) {
  std::sort(chain.begin(), chain.end(),
            [](const CallManager::FilterItem<F>& a, const CallManager::FilterItem<F>& b) {
              return a.priority < b.priority;
            });
}

}  // namespace detail
}  // namespace rtc
}  // namespace tavro
