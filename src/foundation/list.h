#pragma once

// The library's one container: a doubly linked list of heap objects that the
// list owns, with positions that stay valid while other nodes come and go.
// An image holds a few nodes per file, so nodes come from a RecordPool, with
// its rule: lists are used on one thread at a time.

#include "foundation/record_pool.h"

struct ListNode {
    ListNode* next;
    ListNode* previous;
    void* element;

    static void* operator new(std::size_t) { return RecordPool<ListNode>::Take(); }
    static void operator delete(void* node) noexcept { RecordPool<ListNode>::Give(node); }
};

class ListPosition {
public:
    ListPosition() = default;
    explicit ListPosition(ListNode* node) : node_(node) {}

    bool IsValid() const { return node_ != nullptr; }
    explicit operator bool() const { return IsValid(); }
    // Moves to the following node (invalid after the tail).
    ListPosition& Next() {
        node_ = node_->next;
        return *this;
    }
    ListNode* Node() const { return node_; }
    bool operator==(const ListPosition&) const = default;

private:
    ListNode* node_ = nullptr;
};

template <typename T>
class List {
public:
    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    virtual ~List();

    ListPosition Append(T* element);
    // Before or after the node at `at`; a null position appends.
    ListPosition Insert(ListPosition at, T* element, bool before);

    ListPosition First() const { return ListPosition(head_); }
    ListPosition Last() const { return ListPosition(tail_); }
    int Count() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }

    virtual T* ElementAt(ListPosition at) { return static_cast<T*>(at.Node()->element); }
    virtual const T* ElementAt(ListPosition at) const { return static_cast<const T*>(at.Node()->element); }
    // Takes the element out without destroying it; at moves to the next node.
    virtual T* Detach(ListPosition& at);
    // Takes the element out and destroys it; at moves to the next node.
    virtual void Remove(ListPosition& at);

private:
    ListNode* Unlink(ListPosition& at);

    ListNode* head_ = nullptr;
    ListNode* tail_ = nullptr;
    int count_ = 0;
};

template <typename T>
List<T>::~List() {
    ListNode* node = head_;
    while (node != nullptr) {
        ListNode* next = node->next;
        head_ = next;
        if (next != nullptr)
            next->previous = nullptr;
        delete static_cast<T*>(node->element);
        delete node;
        node = next;
    }
    tail_ = nullptr;
    count_ = 0;
}

template <typename T>
ListPosition List<T>::Append(T* element) {
    auto* node = new ListNode{nullptr, tail_, element};
    if (tail_ != nullptr)
        tail_->next = node;
    tail_ = node;
    if (head_ == nullptr)
        head_ = node;
    ++count_;
    return ListPosition(node);
}

template <typename T>
ListPosition List<T>::Insert(ListPosition at, T* element, bool before) {
    ListNode* anchor = at.Node();
    if (anchor == nullptr)
        return Append(element);
    auto* node = new ListNode{nullptr, nullptr, element};
    if (before) {
        node->previous = anchor->previous;
        node->next = anchor;
        if (anchor->previous != nullptr)
            anchor->previous->next = node;
        else
            head_ = node;
        anchor->previous = node;
    } else {
        node->previous = anchor;
        node->next = anchor->next;
        if (anchor->next != nullptr)
            anchor->next->previous = node;
        else
            tail_ = node;
        anchor->next = node;
    }
    ++count_;
    return ListPosition(node);
}

template <typename T>
ListNode* List<T>::Unlink(ListPosition& at) {
    ListNode* node = at.Node();
    at = ListPosition(node->next);
    if (node == head_)
        head_ = node->next;
    if (node == tail_)
        tail_ = node->previous;
    if (node->previous != nullptr)
        node->previous->next = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    --count_;
    return node;
}

template <typename T>
T* List<T>::Detach(ListPosition& at) {
    ListNode* node = Unlink(at);
    T* element = static_cast<T*>(node->element);
    delete node;
    return element;
}

template <typename T>
void List<T>::Remove(ListPosition& at) {
    delete Detach(at);
}
