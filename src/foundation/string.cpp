/*
 * Text is held as NUL-terminated bytes with a cached length, either viewed in memory owned
 * elsewhere or owned in a heap buffer sized in steps of 32 bytes. StringView reaches its
 * characters through place_, which points at its own pointer in a plain view and at buffer_ in a
 * String, so searching and slicing serve both and follow a String through reallocation. Edits that
 * need room get it from Reserve, which may move the buffer, and then set the NUL and length_
 * themselves. Find remembers its position in cursor_ between calls.
 */
#include "foundation/string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

const char emptyText[] = "";

// Characters of text before its first NUL; 0 for a null pointer.
unsigned TextLength(const char* text) {
    return text == nullptr ? 0 : static_cast<unsigned>(std::strlen(text));
}

bool InSet(const char* set, char c) {
    // strchr would also find the set's own terminator.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// Copies at most count characters of text, stopping at its first NUL, and
// fills the rest of the count bytes with NUL. The ranges may overlap.
void CopyPadded(char* target, const char* text, unsigned count) {
    // The search ends at the NUL, so count may exceed the memory behind text: a growing Reserve
    // passes the new capacity, which is larger than the old buffer.
    const void* end = std::memchr(text, '\0', count);
    const unsigned taken = end != nullptr ? static_cast<unsigned>(static_cast<const char*>(end) - text) : count;
    std::memmove(target, text, taken);
    std::memset(target + taken, 0, count - taken);
}

}  // namespace

// InSet hands these sets to strchr, so each needs its closing NUL. Punctuation ends a word but
// does not start one: in "a.b", "a" is a whole word and "b" is not.
const char StringView::WordStartDelimiters[] = {' ', '"', '\t', '\n', '\r', '\v', '\f', '\0'};
const char StringView::WordEndDelimiters[] = {' ', '.', ',', ';', ':', '!', '?', '"',
                                              '\t', '\n', '\r', '\v', '\f', '\0'};

StringView::StringView(const char* text)
    : length_(TextLength(text)),
      cursor_(0),
      wordStartDelimiters_(WordStartDelimiters),
      wordEndDelimiters_(WordEndDelimiters),
      place_(&ownCharacters_),
      ownCharacters_(const_cast<char*>(text)) {}

// Shares the other's characters without copying them, but points place_ at its own pointer, so a
// later reallocation in a String it came from is not followed.
StringView::StringView(const StringView& other)
    : length_(other.Length()),
      cursor_(0),
      wordStartDelimiters_(WordStartDelimiters),
      wordEndDelimiters_(WordEndDelimiters),
      place_(&ownCharacters_),
      ownCharacters_(*other.place_) {}

StringView::StringView(char** place)
    : length_(0),
      cursor_(0),
      wordStartDelimiters_(WordStartDelimiters),
      wordEndDelimiters_(WordEndDelimiters),
      place_(place),
      ownCharacters_(nullptr) {}

StringView::~StringView() = default;

StringView& StringView::operator=(const StringView& other) {
    *place_ = *other.place_;
    length_ = other.Length();
    cursor_ = 0;
    return *this;
}

unsigned StringView::Length() const {
    return length_;
}

const char* StringView::CStr() const {
    return *place_ != nullptr ? *place_ : emptyText;
}

// Returns the position of the first match at or after from, or -1. The pattern must not be empty:
// it would match everywhere, and a rejected whole-word match would leave p where it was, without
// end. Both callers check this first.
int StringView::FindFrom(unsigned from, const StringView& pattern, bool wholeWord) const {
    const char* text = CStr();
    const char* wanted = pattern.CStr();
    const unsigned wantedLength = pattern.Length();
    const unsigned length = Length();
    unsigned p = from;
    for (;;) {
        // Plain byte search from p up to the terminating NUL.
        unsigned b = p;
        while (text[b] != '\0' && std::strncmp(text + b, wanted, wantedLength) != 0)
            ++b;
        if (text[b] == '\0')
            return -1;
        // Looking for the whole word "aa" in "aaa aa": the match at 0 is rejected because text[2]
        // is 'a', the search resumes at 2, and the match at 4 is accepted since a space precedes
        // it and e = 6 is the length.
        const unsigned e = b + wantedLength;
        if (!wholeWord)
            return static_cast<int>(b);
        const bool startsWord = b == 0 || InSet(wordStartDelimiters_, text[b - 1]);
        const bool endsWord = e >= length || InSet(wordEndDelimiters_, text[e]);
        if (startsWord && endsWord)
            return static_cast<int>(b);
        // Occurrences never overlap: the search resumes after the rejected one.
        p = e;
    }
}

// Repeated calls walk through the matches, since each success leaves the cursor just past the
// match. A failure leaves the cursor in place.
int StringView::Find(const StringView& pattern, bool wholeWord) {
    if (*place_ == nullptr || Length() == 0 || pattern.Length() == 0 || cursor_ >= Length())
        return -1;
    const int found = FindFrom(cursor_, pattern, wholeWord);
    if (found >= 0)
        cursor_ = static_cast<unsigned>(found) + pattern.Length();
    return found;
}

// Positions lie between characters, and negative ones count back from the end, -1 being the end
// itself. For "hello", (0, -1) gives "hello", (-3, -1) gives "lo" and (-1, 0) gives "olleh".
// Positions out of range are clamped.
String StringView::Substring(int from, int to) const {
    const long long length = Length();
    auto normalise = [length](long long x) {
        if (x < 0)
            return x < -length ? 0 : length + 1 + x;
        return x > length ? length : x;
    };
    const long long start = normalise(from);
    const long long end = normalise(to);
    // Must be caught here: a count of 0 would make the String constructor take everything up to
    // the NUL.
    if (start == end)
        return String();
    const char* text = CStr();
    if (start < end)
        return String(text + start, static_cast<int>(end - start));
    // Reversed: the characters from end up to start, last one first.
    String reversed(text + end, static_cast<int>(start - end));
    char* characters = const_cast<char*>(reversed.CStr());
    for (unsigned i = 0, j = reversed.Length(); i + 1 < j; ++i, --j)
        std::swap(characters[i], characters[j - 1]);
    return reversed;
}

String StringView::operator+(const StringView& right) const {
    String result(CStr());
    result.Append(String(right.CStr()));
    return result;
}

// The base is constructed before buffer_, so it may only store the address here, not read through
// it.
String::String() : StringView(&buffer_), buffer_(nullptr), capacity_(0) {}

String::String(const StringView& other) : String() {
    Assign(other);
}

// Needed beside the StringView constructor, which does not count as a copy constructor; an
// implicit one would share buffer_ and both destructors would delete it.
String::String(const String& other) : String() {
    Assign(other);
}

String::String(const char* text, int count) : String() {
    Assign(text, count);
}

// Reserve(32) yields 64 bytes, so at most 63 characters are kept. snprintf reports the untruncated
// length, hence the min. The format must take exactly one argument of the value's type.
String::String(unsigned value, const char* format) : String() {
    Reserve(32);
    const int produced = std::snprintf(buffer_, capacity_, format != nullptr ? format : "%u", value);
    length_ = produced < 0 ? 0 : std::min(static_cast<unsigned>(produced), capacity_ - 1);
    if (produced < 0)
        buffer_[0] = '\0';
}

String::String(int value, const char* format) : String() {
    Reserve(32);
    const int produced = std::snprintf(buffer_, capacity_, format != nullptr ? format : "%d", value);
    length_ = produced < 0 ? 0 : std::min(static_cast<unsigned>(produced), capacity_ - 1);
    if (produced < 0)
        buffer_[0] = '\0';
}

String::~String() {
    delete[] buffer_;
    buffer_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

// A positive count is an upper limit, while zero or less means up to the NUL. Null or empty text
// releases the buffer.
String& String::Assign(const char* text, int count) {
    if (text != nullptr && text == buffer_)
        return *this;
    // A text inside our own buffer would be freed by a reallocating Reserve.
    if (text != nullptr && buffer_ != nullptr && text > buffer_ && text < buffer_ + capacity_) {
        const String copy(text, count);
        return Assign(copy.buffer_, static_cast<int>(copy.length_));
    }
    cursor_ = 0;
    if (text == nullptr) {
        Reserve(0);
        return *this;
    }
    unsigned wanted = count > 0 ? static_cast<unsigned>(count) : TextLength(text);
    if (wanted == 0) {
        Reserve(0);
        return *this;
    }
    Reserve(wanted);
    CopyPadded(buffer_, text, wanted);
    buffer_[wanted] = '\0';
    // Measured again because the text may end before count: "abc" with a count of 10 gives length
    // 3.
    length_ = TextLength(buffer_);
    return *this;
}

String& String::Assign(const StringView& other) {
    return Assign(other.CStr(), static_cast<int>(other.Length()));
}

// Copies the characters, whereas the base assignment would put a foreign pointer into buffer_ for
// the destructor to delete.
StringView& String::operator=(const StringView& other) {
    Assign(other);
    return *this;
}

String& String::operator=(const String& other) {
    Assign(other);
    return *this;
}

String& String::Append(const StringView& other) {
    // Nothing follows position Length(), so Replace clips the count to 0 and purely inserts.
    return Replace(Length(), other.Length(), other);
}

String& String::Append(unsigned value) {
    return Append(String(value));
}

String& String::Append(int value) {
    return Append(String(value));
}

// On "hello", (1, 2, "a") keeps the tail "lo" and gives "halo"; (3, 9, "p") clips the count to 2
// and gives "help". A position past the end is reached with spaces: "ab" with (4, 0, "c") becomes
// "ab  c".
String& String::Replace(unsigned pos, unsigned count, const StringView& with) {
    const unsigned length = Length();
    const unsigned withLength = with.Length();
    unsigned newLength;
    bool tailStays = false;
    if (pos > length || length == 0) {
        count = 0;
        newLength = pos + withLength;
    } else if (count > length - pos) {
        count = length - pos;
        newLength = pos + withLength;
    } else {
        newLength = length - count + withLength;
        tailStays = true;
    }
    // The tail is taken before Reserve: a shrinking Reserve keeps only the
    // first bytes of the old text, and the tail may lie beyond them.
    String tail;
    if (tailStays)
        tail.Assign(buffer_ + pos + count, -1);
    Reserve(newLength);
    // Keeps a cursor behind the replaced range at the same character: in "abc" with cursor 2,
    // replacing "b" by "xyz" moves it to 4, still at "c".
    if (cursor_ > pos)
        cursor_ = cursor_ - count + withLength;
    // Reserve(0) has released the buffer and zeroed length_ when no text remains.
    if (buffer_ == nullptr)
        return *this;
    if (pos > length)
        std::memset(buffer_ + length, ' ', pos - length);
    // The extra byte brings the tail's NUL along.
    if (tailStays)
        std::memcpy(buffer_ + pos + withLength, tail.CStr(), tail.Length() + 1);
    std::memcpy(buffer_ + pos, with.CStr(), withLength);
    if (!tailStays)
        buffer_[pos + withLength] = '\0';
    length_ = newLength;
    return *this;
}

// The text must lie outside this string's buffer, which GrowBy may free before the copy.
String& String::AppendCharacters(const char* text, unsigned count) {
    if (count != 0)
        std::memcpy(GrowBy(count), text, count);
    return *this;
}

// Lengthens the string by count and returns where the caller must write those characters. The
// pointer holds only until the buffer is next reallocated.
char* String::GrowBy(unsigned count) {
    const unsigned length = length_;
    if (count == 0)
        return buffer_ + length;
    const unsigned newLength = length + count;
    // Reserve is called only when room is lacking, as it could otherwise shrink an oversized
    // buffer.
    if (newLength >= capacity_)
        Reserve(newLength);
    buffer_[newLength] = '\0';
    length_ = newLength;
    return buffer_ + length;
}

void String::Truncate(unsigned length) {
    if (length >= length_)
        return;
    length_ = length;
    buffer_[length] = '\0';
    if (cursor_ > length)
        cursor_ = length;
}

unsigned String::ReplaceAll(const StringView& pattern, const StringView& replacement, bool wholeWord) {
    unsigned replaced = 0;
    unsigned p = 0;
    while (Length() != 0 && pattern.Length() != 0 && p < Length()) {
        const int found = FindFrom(p, pattern, wholeWord);
        if (found < 0)
            break;
        Replace(static_cast<unsigned>(found), pattern.Length(), replacement);
        ++replaced;
        // Skipping the replacement keeps it from being searched again: "a" to "aa" in "aba" gives
        // "aabaa" after two replacements.
        p = static_cast<unsigned>(found) + replacement.Length();
    }
    return replaced;
}

// Ensures room for need characters and a NUL, so 31 takes 32 bytes and 32 takes 64. Zero frees
// everything.
void String::Reserve(unsigned need) {
    if (need == 0) {
        delete[] buffer_;
        buffer_ = nullptr;
        length_ = 0;
        capacity_ = 0;
        return;
    }
    // The smallest multiple of 32 above need, so the NUL always fits.
    const unsigned wanted = (need / 32 + 1) * 32;
    // Keep the buffer unless it is too small or more than eight times too big.
    if (capacity_ >= wanted && capacity_ / wanted <= 8)
        return;
    char* grown = new char[wanted];
    if (buffer_ != nullptr) {
        // When shrinking, the copy may fill all wanted bytes without a NUL, so callers must
        // terminate the text afterwards.
        CopyPadded(grown, buffer_, wanted);
        delete[] buffer_;
    }
    buffer_ = grown;
    capacity_ = wanted;
}

String operator+(const char* left, const StringView& right) {
    String result(left);
    result.Append(String(right.CStr()));
    return result;
}
