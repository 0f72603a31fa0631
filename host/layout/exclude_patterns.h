#pragma once

// Which entries of a source folder --exclude leaves out, matched as rsync's
// --exclude matches (its filter-rule prefixes aside):
//
// - A path is the entry's path below the source folder, "/" between names:
//   "docs/guides/notes.txt".
// - A pattern that ends in "/" matches folders only (the "/" itself is not
//   matched).
// - A pattern without "/" (apart from that trailing one) and without "**" is
//   matched against the entry's name, at any depth: "*.bak", ".git", "tmp/".
// - Any other pattern is matched against the whole path: from the source
//   folder on when it starts with "/" ("/docs/*.txt"), otherwise against the
//   path or any tail of it that starts after a "/" ("guides/*.txt" matches
//   "docs/guides/a.txt" and "guides/b.txt"). One with "**" is matched
//   against the whole path only, where a leading "**/" may also match no
//   folder at all ("**/notes" matches "notes" and "a/b/notes").
// - "*" matches any run of characters but "/", "?" one character but "/",
//   "[...]" one character of a set ("[!...]" or "[^...]" one not in it, "a-z"
//   a range), "**" any run of characters including "/", and "\" takes the
//   character after it as it is.
//
// A folder that is left out is left out whole: nothing below it is examined.

#include <string>
#include <string_view>
#include <vector>

namespace veklayout {

class ExcludePatterns {
public:
    ExcludePatterns() = default;
    // Patterns as given; CheckExcludePattern says which are wrong.
    explicit ExcludePatterns(const std::vector<std::string>& patterns);

    bool Empty() const { return patterns_.empty(); }
    // Whether an entry at path (below the source folder, no leading "/") is
    // left out; folder says whether it is a folder.
    bool Excludes(std::string_view path, bool folder) const;

private:
    struct Pattern {
        std::string text;   // without the trailing "/" or the leading "/"
        bool folderOnly = false;
        bool nameOnly = false;  // matched against the last name
        bool anchored = false;  // matched against the whole path only
    };
    std::vector<Pattern> patterns_;
};

// Empty when the pattern can be used, else what is wrong with it (for a
// usage error): an empty pattern, "/" alone, an unclosed "[".
std::string CheckExcludePattern(const std::string& pattern);

// Whether text matches the shell pattern as described above ("*" stops at "/").
bool MatchesExcludePattern(std::string_view pattern, std::string_view text);

}  // namespace veklayout
