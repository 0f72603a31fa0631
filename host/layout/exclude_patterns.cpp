/*
 * Decides which paths a list of shell-style patterns leaves out. The constructor strips the
 * slashes at a pattern's ends and keeps their meaning as flags, by which Excludes chooses the part
 * of a path to try each pattern on. MatchesExcludePattern does the matching, with SetEnd finding
 * where a bracket set closes and InSet testing one character against it. Construction reports no
 * mistakes, so a caller that wants them named has to ask CheckExcludePattern.
 */
#include "layout/exclude_patterns.h"

#include "vekudfs/quote.h"

namespace veklayout {

using vekudfs::Quoted;

namespace {

// The end of the set that starts at pattern[at] == '[', or npos when it is not closed.
std::size_t SetEnd(std::string_view pattern, std::size_t at) {
    // For "[!]a]" the scan passes the '!' and the first ']', and returns 4, the last ']'.
    std::size_t i = at + 1;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^'))
        ++i;
    if (i < pattern.size() && pattern[i] == ']')
        ++i;  // a "]" first is one of the set
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size())
            ++i;
        else if (pattern[i] == ']')
            return i;
    }
    return std::string_view::npos;
}

bool InSet(std::string_view set, char c) {
    // set is what lies between "[" and "]".
    std::size_t i = 0;
    bool negated = false;
    if (i < set.size() && (set[i] == '!' || set[i] == '^')) {
        negated = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < set.size()) {
        char low = set[i];
        if (low == '\\' && i + 1 < set.size())
            low = set[++i];
        else if (low == ']' && !first)
            break;
        first = false;
        ++i;
        char high = low;
        // A '-' makes a range only when a character follows it; in "a-" it is a member itself. For
        // "a-f", i stands on the '-' and moves on by 2, past the 'f'.
        if (i + 1 < set.size() && set[i] == '-') {
            high = set[i + 1];
            if (high == '\\' && i + 2 < set.size()) {
                high = set[i + 2];
                ++i;
            }
            i += 2;
        }
        // Compared as unsigned bytes, so ranges keep their order above 0x7F; a range written
        // backwards, such as "z-a", holds nothing.
        const auto u = static_cast<unsigned char>(c);
        if (static_cast<unsigned char>(low) <= u && u <= static_cast<unsigned char>(high))
            found = true;
    }
    return found != negated;
}

}  // namespace

bool MatchesExcludePattern(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '*') {
            const bool crossesSlashes = p + 1 < pattern.size() && pattern[p + 1] == '*';
            while (p < pattern.size() && pattern[p] == '*')
                ++p;
            if (p == pattern.size())
                return crossesSlashes || text.find('/', t) == std::string_view::npos;
            // The star takes the text from t up to from, and the rest of the pattern is tried
            // there: "*.txt" on "a.b.txt" fails at 0, 1 and 2 and matches at 3.
            for (std::size_t from = t; from <= text.size(); ++from) {
                if (MatchesExcludePattern(pattern.substr(p), text.substr(from)))
                    return true;
                if (from < text.size() && text[from] == '/' && !crossesSlashes)
                    return false;
            }
            return false;
        }
        if (t == text.size())
            return false;
        if (c == '?') {
            if (text[t] == '/')
                return false;
        } else if (c == '[') {
            const std::size_t end = SetEnd(pattern, p);
            if (end == std::string_view::npos) {
                if (text[t] != '[')
                    return false;
            } else {
                if (text[t] == '/' || !InSet(pattern.substr(p + 1, end - p - 1), text[t]))
                    return false;
                // Left on the closing ']', which the shared step below then passes.
                p = end;
            }
        } else {
            char literal = c;
            // A backslash that ends the pattern has nothing to escape and stands for itself.
            if (c == '\\' && p + 1 < pattern.size())
                literal = pattern[++p];
            if (text[t] != literal)
                return false;
        }
        ++p;
        ++t;
    }
    return t == text.size();
}

ExcludePatterns::ExcludePatterns(const std::vector<std::string>& patterns) {
    for (const std::string& given : patterns) {
        Pattern pattern;
        std::string text = given;
        if (text.size() > 1 && text.back() == '/') {
            pattern.folderOnly = true;
            text.pop_back();
        }
        if (!text.empty() && text.front() == '/') {
            pattern.anchored = true;
            text.erase(0, 1);
        }
        // Worked out after the stripping, so "tmp/" counts as a bare name while "/tmp" does not.
        pattern.nameOnly = !pattern.anchored && text.find('/') == std::string::npos &&
                           text.find("**") == std::string::npos;
        pattern.text = std::move(text);
        patterns_.push_back(std::move(pattern));
    }
}

bool ExcludePatterns::Excludes(std::string_view path, bool folder) const {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const Pattern& pattern : patterns_) {
        if (pattern.folderOnly && !folder)
            continue;
        if (pattern.nameOnly) {
            if (MatchesExcludePattern(pattern.text, name))
                return true;
            continue;
        }
        if (MatchesExcludePattern(pattern.text, path))
            return true;
        if (pattern.anchored)
            continue;
        if (pattern.text.find("**") != std::string::npos) {
            // Against the whole path only; a leading "**/" may match no folder at all.
            if (pattern.text.compare(0, 3, "**/") == 0 && MatchesExcludePattern(pattern.text.substr(3), path))
                return true;
            continue;
        }
        // The whole path was tried above; "docs/guides/a.txt" goes on to "guides/a.txt", then
        // "a.txt".
        for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1))
            if (MatchesExcludePattern(pattern.text, path.substr(at + 1)))
                return true;
    }
    return false;
}

std::string CheckExcludePattern(const std::string& pattern) {
    if (pattern.empty())
        return "--exclude takes a pattern, not an empty text";
    if (pattern.find_first_not_of('/') == std::string::npos)
        return "--exclude " + Quoted(pattern) + " would leave out the whole source folder";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            // Steps over the escaped character, so that "\[" is not taken for the start of a set.
            ++i;
        } else if (pattern[i] == '[' && SetEnd(pattern, i) == std::string::npos) {
            return "--exclude " + Quoted(pattern) + " has a '[' without its ']' (write \\[ for the character)";
        }
    }
    return {};
}

}  // namespace veklayout
