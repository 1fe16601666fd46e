// Doubly linked list of items carrying a pointer or an unsigned payload.
// Only insertions take the list's lock; the owner serialises the rest.
#pragma once

#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavroRTC {

class ListItem {
  friend class ListWrapper;

 public:
  explicit ListItem(const void* ptr);
  explicit ListItem(unsigned int item);
  virtual ~ListItem() = default;
  void* GetItem() const { return const_cast<void*>(item_ptr_); }
  unsigned int GetUnsignedItem() const { return item_; }
  unsigned int UnsignedPayload() const { return item_; }

 private:
  ListItem* next_ = nullptr;
  ListItem* prev_ = nullptr;
  const void* item_ptr_;
  unsigned int item_;
};

class ListWrapper {
 public:
  ListWrapper();
  virtual ~ListWrapper();
  ListWrapper(const ListWrapper&) = delete;
  ListWrapper& operator=(const ListWrapper&) = delete;

  unsigned int GetSize() const { return size_; }
  bool Empty() const { return first_ == nullptr && last_ == nullptr; }
  ListItem* First() const { return first_; }
  ListItem* Last() const { return last_; }
  ListItem* Next(ListItem* item) const { return item ? item->next_ : nullptr; }
  ListItem* Previous(ListItem* item) const { return item ? item->prev_ : nullptr; }

  int PushBack(const void* ptr);
  int PushBack(unsigned int item_id);
  int PushFront(const void* ptr);
  int PushFront(unsigned int item_id);
  int PopFront();
  int PopBack();
  // Takes ownership of new_item on success.
  int Insert(ListItem* existing_previous_item, ListItem* new_item);
  int InsertBefore(ListItem* existing_next_item, ListItem* new_item);
  int Erase(ListItem* item);

 private:
  void PushBackImpl(ListItem* item);
  void PushFrontImpl(ListItem* item);

  std::unique_ptr<CriticalSectionWrapper> critical_section_;
  ListItem* first_ = nullptr;
  ListItem* last_ = nullptr;
  unsigned int size_ = 0;
};

}  // namespace TavroRTC
