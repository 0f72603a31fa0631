#pragma once

// The library's own 8-bit, NUL-terminated strings. A StringView shows
// characters it does not own; a String owns a buffer that grows in multiples
// of 32 bytes. Both carry a search cursor used by Find.

class String;

class StringView {
public:
    // Characters allowed right before / right after a whole-word match.
    static const char WordStartDelimiters[];
    static const char WordEndDelimiters[];

    StringView(const char* text = nullptr);  // NOLINT: implicit by design
    // Shows the characters other shows right now (shallow); cursor 0.
    StringView(const StringView& other);
    virtual ~StringView();

    // Shallow: this view now shows other's current characters; cursor 0.
    virtual StringView& operator=(const StringView& other);
    virtual unsigned Length() const;

    // Never null: an empty text when nothing is shown.
    const char* CStr() const;
    unsigned Cursor() const { return cursor_; }
    void ResetCursor() { cursor_ = 0; }

    // Index of the next occurrence of pattern at or after the cursor, or -1;
    // moves the cursor past the occurrence.
    int Find(const StringView& pattern, bool wholeWord);
    // The characters between two normalised positions; reversed when from > to.
    String Substring(int from, int to) const;
    String operator+(const StringView& right) const;

protected:
    // For derived classes: the characters are always reached through *place.
    explicit StringView(char** place);

    // Index of the first occurrence of pattern at or after from that passes
    // the whole-word test when asked, or -1.
    int FindFrom(unsigned from, const StringView& pattern, bool wholeWord) const;

    unsigned length_;
    unsigned cursor_;
    const char* wordStartDelimiters_;
    const char* wordEndDelimiters_;
    char** place_;
    char* ownCharacters_;
};

class String : public StringView {
public:
    String();
    String(const StringView& other);  // NOLINT: implicit by design
    String(const String& other);
    String(const char* text, int count = -1);  // NOLINT: implicit by design
    // The value formatted with format, or with "%u" / "%d" when format is null.
    explicit String(unsigned value, const char* format = nullptr);
    explicit String(int value, const char* format = nullptr);
    ~String() override;

    // Replaces the whole text: a positive count takes a prefix, 0 or less the
    // whole text. Assigning the string's own buffer does nothing.
    String& Assign(const char* text, int count);
    String& Assign(const StringView& other);
    StringView& operator=(const StringView& other) override;
    String& operator=(const String& other);

    String& Append(const StringView& other);
    String& Append(unsigned value);
    String& Append(int value);
    // Replaces count characters at pos by with; past the end the gap is
    // padded with blanks.
    String& Replace(unsigned pos, unsigned count, const StringView& with);
    unsigned ReplaceAll(const StringView& pattern, const StringView& replacement, bool wholeWord);

    // Appends count characters of text, NULs included, as Append would; text
    // lies outside this string's buffer. The buffer changes only when they do
    // not fit. For texts put together piece by piece (the trace's millions
    // of lines).
    String& AppendCharacters(const char* text, unsigned count);
    // Lengthens the text by count characters, NUL-terminated, and returns
    // where they start, for the caller to fill in before any other operation
    // on the string. The buffer changes only when they do not fit.
    char* GrowBy(unsigned count);
    // Shortens the text to its first length characters (nothing happens when
    // it has no more) and keeps the buffer, to be filled again.
    void Truncate(unsigned length);

    // Capacity policy of every text-changing operation (see string.cpp).
    void Reserve(unsigned need);
    unsigned Capacity() const { return capacity_; }

private:
    char* buffer_;
    unsigned capacity_;
};

String operator+(const char* left, const StringView& right);
