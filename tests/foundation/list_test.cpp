/*
 * Exercises a doubly linked list that owns the elements it is given by pointer. Positions returned
 * by Append and Insert stay usable while other elements come and go, and Remove and Detach move
 * the position they receive on to the following element. Values walks the list and checks its
 * links, ends and count, so most tests finish by comparing its result. Destruction counters held
 * outside the elements show who was deleted and when.
 */
#include "foundation/list.h"

#include "foundation/string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An element that counts its destructions, reached through a virtual
// destructor as the list's directory records are.
struct Element {
    // The counter must outlive the element, since the destructor writes to it. A null counter
    // means the destruction is not counted.
    explicit Element(int v, int* destroyed = nullptr) : value(v), destroyedCounter(destroyed) {}
    virtual ~Element() {
        if (destroyedCounter != nullptr)
            ++*destroyedCounter;
    }
    int value;
    int* destroyedCounter;
};

struct DerivedElement : Element {
    DerivedElement(int v, int* destroyed, int* derivedDestroyed) : Element(v, destroyed), derived(derivedDestroyed) {}
    // There is no null check here, so a counter must be given. The base destructor runs
    // afterwards, so one deletion raises both counters when the base has one too.
    ~DerivedElement() override { ++*derived; }
    int* derived;
};

// Values from head to tail, checking on the way that the links mirror each
// other and that count matches.
std::vector<int> Values(const List<Element>& list) {
    std::vector<int> forward;
    ListNode* previous = nullptr;
    for (ListPosition at = list.First(); at.IsValid(); at.Next()) {
        // For the head this expects a null back link, as previous starts out null.
        EXPECT_EQ(at.Node()->previous, previous);
        previous = at.Node();
        forward.push_back(list.ElementAt(at)->value);
    }
    // After the walk previous is the last node visited. For an empty list it is still null, and a
    // position made from null must equal Last().
    EXPECT_EQ(ListPosition(previous), list.Last());
    EXPECT_EQ(static_cast<int>(forward.size()), list.Count());
    EXPECT_EQ(list.IsEmpty(), forward.empty());
    return forward;
}

TEST(List, AppendToEmptyMakesHeadAndTail) {
    List<Element> list;
    EXPECT_FALSE(list.First().IsValid());
    EXPECT_FALSE(list.Last().IsValid());
    ListPosition at = list.Append(new Element(1));
    EXPECT_EQ(list.First(), at);
    EXPECT_EQ(list.Last(), at);
    EXPECT_EQ(list.Count(), 1);
    list.Append(new Element(2));
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));
}

TEST(List, InsertPlacesBeforeOrAfterKeptPositions) {
    List<Element> list;
    // With a null position the before/after flag has no effect: true here and false for the 10
    // further down both append.
    ListPosition middle = list.Insert(ListPosition(), new Element(5), true);  // null position appends
    EXPECT_EQ(Values(list), (std::vector<int>{5}));
    ListPosition head = list.Insert(middle, new Element(1), true);
    EXPECT_EQ(list.First(), head);
    ListPosition tail = list.Insert(middle, new Element(9), false);
    EXPECT_EQ(list.Last(), tail);
    // The kept positions do not shift as neighbours arrive. From 1 5 9 the next four inserts give
    // 1 4 5 9, then 1 4 5 6 9, 1 2 4 5 6 9 and 1 2 4 5 6 8 9.
    list.Insert(middle, new Element(4), true);
    list.Insert(middle, new Element(6), false);
    list.Insert(head, new Element(2), false);
    list.Insert(tail, new Element(8), true);
    list.Insert(ListPosition(), new Element(10), false);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 4, 5, 6, 8, 9, 10}));
    // Kept positions still show their own elements.
    EXPECT_EQ(list.ElementAt(middle)->value, 5);
    EXPECT_EQ(list.ElementAt(head)->value, 1);
    EXPECT_EQ(list.ElementAt(tail)->value, 9);
}

TEST(List, DetachOfTheOnlyElementEmptiesTheList) {
    int destroyed = 0;
    List<Element> list;
    ListPosition at = list.Append(new Element(7, &destroyed));
    // Detach hands ownership back to the caller, who must delete the element. Nothing follows it,
    // so the position becomes invalid.
    Element* element = list.Detach(at);
    EXPECT_FALSE(at.IsValid());
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.First().IsValid());
    EXPECT_FALSE(list.Last().IsValid());
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(element->value, 7);
    delete element;
    EXPECT_EQ(destroyed, 1);
}

TEST(List, DetachAndRemoveAtEachEndAndInTheMiddle) {
    int destroyed = 0;
    List<Element> list;
    for (int v = 1; v <= 5; ++v)
        list.Append(new Element(v, &destroyed));
    ListPosition at = list.First();
    // Removing 1 leaves the position on 2. Next moves it to 3, and detaching that leaves it on 4.
    // With 5 removed from the end, 2 and 4 remain and three elements have been destroyed.
    list.Remove(at);
    EXPECT_EQ(list.ElementAt(at)->value, 2);
    at.Next();
    delete list.Detach(at);
    EXPECT_EQ(list.ElementAt(at)->value, 4);
    ListPosition last = list.Last();
    list.Remove(last);
    EXPECT_FALSE(last.IsValid());
    EXPECT_EQ(Values(list), (std::vector<int>{2, 4}));
    EXPECT_EQ(destroyed, 3);
}

TEST(List, RemoveDuringAWalkSkipsNothing) {
    int destroyed = 0;
    List<Element> list;
    for (int v = 1; v <= 8; ++v)
        list.Append(new Element(v, &destroyed));
    std::vector<int> visited;
    for (ListPosition at = list.First(); at.IsValid();) {
        const int value = list.ElementAt(at)->value;
        visited.push_back(value);
        // Remove has already moved on, so calling Next as well would skip an element. Removing 1
        // and 2 in a row, and 8 at the tail, covers neighbours and the end of the walk.
        if (value % 2 == 0 || value == 1)
            list.Remove(at);
        else
            at.Next();
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Values(list), (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(destroyed, 5);
}

TEST(List, DestructionDestroysEveryElementThroughItsVirtualDestructor) {
    int destroyed = 0;
    int derivedDestroyed = 0;
    {
        List<Element> list;
        list.Append(new Element(1, &destroyed));
        list.Append(new DerivedElement(2, &destroyed, &derivedDestroyed));
        list.Insert(list.First(), new DerivedElement(0, &destroyed, &derivedDestroyed), true);
        int detachedDestroyed = 0;
        ListPosition first = list.First();
        // The detached element has a counter of its own, so its deletion does not enter the totals
        // checked after the block.
        Element* kept = new Element(3, &detachedDestroyed);
        ListPosition keptAt = list.Append(kept);
        EXPECT_EQ(list.Detach(keptAt), kept);
        delete kept;
        EXPECT_EQ(list.ElementAt(first)->value, 0);
    }
    // The list destroys 0, 1 and 2; of these, 0 and 2 are derived. Deleting without a virtual
    // destructor would miss the derived count.
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(derivedDestroyed, 2);
}

TEST(List, DestructionReleasesTheTextsOfStringElements) {
    // Leak checking (the sanitizer build) shows a text that is not released.
    List<String> list;
    list.Append(new String("first record text that needs a buffer of its own"));
    list.Append(new String(42u));
    // Reading through a const reference needs First, Last and ElementAt to work on a const list.
    const List<String>& view = list;
    EXPECT_STREQ(view.ElementAt(view.First())->CStr(), "first record text that needs a buffer of its own");
    EXPECT_STREQ(view.ElementAt(view.Last())->CStr(), "42");
}

}  // namespace
