#include "system_wrappers/interface/list_wrapper.h"

#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

ListItem::ListItem(const void* ptr) : item_ptr_(ptr), item_(0) {}

ListItem::ListItem(unsigned int item) : item_ptr_(nullptr), item_(item) {}

ListWrapper::ListWrapper()
    : critical_section_(CriticalSectionWrapper::CreateCriticalSection()) {}

ListWrapper::~ListWrapper() {
  if (!Empty()) {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in ListWrapper");
    while (Erase(First()) == 0) {
    }
  }
}

void ListWrapper::PushBackImpl(ListItem* item) {
  if (Empty()) {
    first_ = item;
    last_ = item;
    ++size_;
    return;
  }
  item->prev_ = last_;
  last_->next_ = item;
  last_ = item;
  ++size_;
}

void ListWrapper::PushFrontImpl(ListItem* item) {
  if (Empty()) {
    first_ = item;
    last_ = item;
    ++size_;
    return;
  }
  item->next_ = first_;
  first_->prev_ = item;
  first_ = item;
  ++size_;
}

int ListWrapper::PushBack(const void* ptr) {
  CriticalSectionScoped lock(critical_section_.get());
  PushBackImpl(new ListItem(ptr));
  return 0;
}

int ListWrapper::PushBack(unsigned int item_id) {
  CriticalSectionScoped lock(critical_section_.get());
  PushBackImpl(new ListItem(item_id));
  return 0;
}

int ListWrapper::PushFront(const void* ptr) {
  CriticalSectionScoped lock(critical_section_.get());
  PushFrontImpl(new ListItem(ptr));
  return 0;
}

int ListWrapper::PushFront(unsigned int item_id) {
  CriticalSectionScoped lock(critical_section_.get());
  PushFrontImpl(new ListItem(item_id));
  return 0;
}

int ListWrapper::PopFront() { return Erase(first_); }

int ListWrapper::PopBack() { return Erase(last_); }

int ListWrapper::Insert(ListItem* existing_previous_item, ListItem* new_item) {
  CriticalSectionScoped lock(critical_section_.get());
  if (new_item == nullptr) return -1;
  if (existing_previous_item == nullptr) {
    if (!Empty()) return -1;
    PushBackImpl(new_item);
    return 0;
  }
  ListItem* next = existing_previous_item->next_;
  new_item->next_ = next;
  new_item->prev_ = existing_previous_item;
  existing_previous_item->next_ = new_item;
  if (next != nullptr) {
    next->prev_ = new_item;
  } else {
    last_ = new_item;
  }
  ++size_;
  return 0;
}

int ListWrapper::InsertBefore(ListItem* existing_next_item, ListItem* new_item) {
  CriticalSectionScoped lock(critical_section_.get());
  if (new_item == nullptr) return -1;
  if (existing_next_item == nullptr) {
    if (!Empty()) return -1;
    PushBackImpl(new_item);
    return 0;
  }
  ListItem* prev = existing_next_item->prev_;
  new_item->prev_ = prev;
  new_item->next_ = existing_next_item;
  existing_next_item->prev_ = new_item;
  if (prev != nullptr) {
    prev->next_ = new_item;
  } else {
    first_ = new_item;
  }
  ++size_;
  return 0;
}

int ListWrapper::Erase(ListItem* item) {
  if (item == nullptr) return -1;
  --size_;
  ListItem* prev = item->prev_;
  ListItem* next = item->next_;
  if (prev != nullptr) {
    prev->next_ = next;
    if (next != nullptr) {
      next->prev_ = prev;
    } else {
      last_ = prev;
    }
  } else if (next != nullptr) {
    first_ = next;
    next->prev_ = nullptr;
  } else {
    first_ = nullptr;
    last_ = nullptr;
  }
  delete item;
  return 0;
}

}  // namespace TavroRTC
