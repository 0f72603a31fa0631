/*
 * Keeps the text record of which files make up a disc and which sectors each one fills, and
 * detects when those files have changed. Saving validates the registration, stamps the image file
 * as it is at that moment, streams the text into a temporary file and renames it into place, so
 * the image file must be finished first. Loading reads the whole text, parses it line by line and
 * ends in the same validation that saving starts with. Opening by output folder adds an ownership
 * check unless the caller trusts the folder. The change checks compare recorded sizes and
 * modification times with the files on the host.
 */
#include "media/registration.h"

#include "media/media_error.h"
#include "media/file_runs.h"
#include "media/medium.h"
#include "platform/platform.h"
#include "vekudfs/quote.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

namespace vekmedia {

namespace {

using vekudfs::Quoted;

std::string ErrnoText(int error) {
    return vekplatform::ErrorText(error);
}

// Version 2 added the "image-file" line; version 1 files still load, without it.
constexpr std::string_view kFormatLine = "vekudfs-registration 2";
// Kept so that older registrations load; Serialise writes version 2, so saving a registration
// loaded from version 1 moves it to the newer format.
constexpr std::string_view kFormatLineV1 = "vekudfs-registration 1";

// Bytes that would split or blur a field: blanks and all control bytes, '%' itself and DEL.
bool NeedsEscape(unsigned char c) {
    // Bytes from 0x80 up pass unescaped, so UTF-8 names stay readable in the file. The loader's
    // Text uses this same test to refuse raw bytes, so a change here changes what both sides
    // accept.
    return c < 0x21 || c == '%' || c == 0x7F;
}

// Writes each byte that needs it as '%' and two upper-case hex digits: "a b%" becomes "a%20b%25".
// Text in the loader is the inverse, and because '%' itself is escaped the two round-trip.
void AppendEscaped(std::string& out, const std::string& field) {
    static const char hex[] = "0123456789ABCDEF";
    // Most names need no escape, and this appends them whole rather than byte by byte.
    if (std::none_of(field.begin(), field.end(), [](char c) { return NeedsEscape(static_cast<unsigned char>(c)); })) {
        out += field;
        return;
    }
    // The loop variable is unsigned so that the shift and the mask give table indexes from 0 to
    // 15; a signed char above 0x7F would shift to a negative index.
    for (unsigned char c : field) {
        if (NeedsEscape(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Takes both cases although AppendEscaped writes upper case only. The -1 for any other character
// is what Text tests before it decodes.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Describes where a piece came from, for messages: a line of the file, or its place in memory.
using PieceLocator = std::function<std::string(size_t group, size_t piece)>;

// The single place that throws BadRegistration: both the loader's syntax errors and Validate's
// findings come through here.
[[noreturn]] void Invalid(const std::string& text) {
    throw MediaError(MediaError::Kind::BadRegistration, text);
}

// EndSector is one past the last sector, so the text subtracts one: a piece at sector 16 with 4
// sectors reads "sectors 16 to 19".
std::string SectorRange(const Piece& piece) {
    return "sectors " + std::to_string(piece.firstSector) + " to " + std::to_string(piece.EndSector() - 1);
}

// Throws at the first broken rule and changes nothing. The locator is called with SIZE_MAX for
// both arguments when the registration as a whole is at fault, and with SIZE_MAX for the piece
// when a group is; every locator passed in must handle both cases.
void Validate(const Registration& registration, const PieceLocator& where) {
    // Compact, and reserved to the count: the check runs when the build holds
    // the most memory, and a disc of many files has as many pieces.
    struct Entry {
        // Indexes rather than pointers or copies: four 32-bit fields make 16 bytes an entry, and
        // the names are looked up again only when an overlap has to be reported.
        uint32_t first;
        uint32_t count;
        uint32_t group;
        uint32_t piece;
        // Widened before adding, since a start and a count near the 32-bit limit would wrap and
        // hide an overlap.
        uint64_t End() const { return uint64_t{first} + count; }
    };
    // Counted first for two uses: the limit below makes the later casts of g and p to 32 bits
    // lossless, and the entries can be reserved in one allocation.
    size_t pieces = 0;
    for (const Group& group : registration.groups)
        pieces += group.pieces.size();
    if (registration.groups.size() > UINT32_MAX || pieces > UINT32_MAX)
        Invalid("the registration has more pieces than a disc can hold");
    if (registration.discSectors > kMaxMediumSectors)
        Invalid(where(SIZE_MAX, SIZE_MAX) + ": a disc of " + std::to_string(registration.discSectors) +
                " sectors is larger than any medium (at most " + std::to_string(kMaxMediumSectors) + ")");
    // Sizes are compared with and read at a host file's offsets, 64-bit and
    // signed on every system (off_t is 32-bit on Windows).
    constexpr uint64_t kLargestFile = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (registration.imageFile && registration.imageFile->size > kLargestFile)
        Invalid(where(SIZE_MAX, SIZE_MAX) + ": the size of " + kImageFileName + ", " +
                std::to_string(registration.imageFile->size) + " bytes, is larger than any file");
    std::vector<Entry> entries;
    entries.reserve(pieces);
    for (size_t g = 0; g < registration.groups.size(); ++g) {
        const Group& group = registration.groups[g];
        // Absolute: from the root, on Windows with a drive or without one.
        const std::string& folder = group.directory;
        // A drive alone does not make a path absolute: "C:/disc" passes, while "C:disc" is
        // relative to the drive's current folder and "C:" has nothing after it, so both are
        // refused.
        const bool fromDrive = vekplatform::kDrivePaths && HasDrive(folder) && folder.size() > 2 &&
                               (folder[2] == '/' || folder[2] == '\\');
        if (folder.empty() || (folder.front() != '/' && !fromDrive))
            Invalid(where(g, SIZE_MAX) + ": the directory " + Quoted(group.directory) + " is not absolute");
        for (size_t p = 0; p < group.pieces.size(); ++p) {
            const Piece& piece = group.pieces[p];
            if (piece.fileName.empty())
                Invalid(where(g, p) + ": a piece without a file name");
            if (piece.source && piece.source->size > kLargestFile)
                Invalid(where(g, p) + ": the size of " + Quoted(piece.fileName) + ", " +
                        std::to_string(piece.source->size) + " bytes, is larger than any file");
            // Also bounds every piece by the medium limit, because discSectors was checked against
            // it above. A piece that ends exactly at discSectors is allowed.
            if (piece.EndSector() > registration.discSectors)
                Invalid(where(g, p) + ": " + Quoted(piece.fileName) + " (" + SectorRange(piece) +
                        ") lies beyond the end of the disc at sector " +
                        std::to_string(registration.discSectors));
            // An empty file occupies no sectors, so it cannot overlap anything and is left out;
            // two empty pieces may share a start sector.
            if (piece.sectorCount != 0)
                entries.push_back({piece.firstSector, piece.sectorCount, static_cast<uint32_t>(g),
                                   static_cast<uint32_t>(p)});
        }
    }
    // Once sorted by start, comparing neighbours is enough: if each piece ends at or before the
    // next one's start, no two pieces further apart can meet. This replaces a comparison of every
    // pair.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    for (size_t i = 1; i < entries.size(); ++i) {
        const Entry& before = entries[i - 1];
        const Entry& after = entries[i];
        // Strictly less, as End is exclusive: pieces at 0 to 9 and 10 to 19 have an End of 10 and
        // a start of 10, and are accepted. Two pieces with the same start are caught too.
        if (after.first < before.End()) {
            const Piece& a = registration.groups[before.group].pieces[before.piece];
            const Piece& b = registration.groups[after.group].pieces[after.piece];
            Invalid(where(after.group, after.piece) + ": " + Quoted(b.fileName) + " (" + SectorRange(b) +
                    ") overlaps " + Quoted(a.fileName) + " (" + SectorRange(a) + ", " +
                    where(before.group, before.piece) + ")");
        }
    }
}

// Turns nanoseconds since the epoch into UTC text with all nine decimals, so that two times
// differing by a single nanosecond do not look equal in a message.
std::string FormatTime(int64_t ns) {
    int64_t seconds = ns / 1000000000;
    int64_t fraction = ns % 1000000000;
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 ns
    // the seconds are 0 and the fraction -1; this makes them -1 and 999999999, which prints as
    // 23:59:59.999999999 on the last day of 1969.
    if (fraction < 0) {
        fraction += 1000000000;
        --seconds;
    }
    std::tm parts{};
    // A year the calendar conversion cannot express still gets a message, as the raw count.
    if (!vekplatform::UtcTime(seconds, parts))
        return std::to_string(ns) + " ns";
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    char tail[24];
    std::snprintf(tail, sizeof tail, ".%09lld UTC", static_cast<long long>(fraction));
    return std::string(text, length) + tail;
}

// A piece without a source stamp is one that lives in the image file; this is how the two kinds
// are told apart throughout, in the saved keywords as well.
bool HasImagePieces(const Registration& registration) {
    for (const Group& group : registration.groups)
        for (const Piece& piece : group.pieces)
            if (!piece.source)
                return true;
    return false;
}

// The file the unstamped pieces are read from: "udfs.bin" in the output folder, the first group.
std::optional<std::string> ImageFilePath(const Registration& registration) {
    // With no such pieces there is no image file to stamp or check, so callers take an empty
    // result as nothing to do. The group test also guards the front() below.
    if (registration.groups.empty() || !HasImagePieces(registration))
        return std::nullopt;
    return vekplatform::JoinPath(registration.groups.front().directory, kImageFileName);
}

// How a file as its status gave it differs from its stamp, or nothing when it does not.
std::optional<std::string> DifferenceOf(const vekplatform::FileStatus& info, const SourceStamp& stamp) {
    // The first difference found is the one reported, with type before size and size before time.
    // The contents are not read, so a file rewritten with its old size and modification time
    // counts as unchanged.
    if (!info.IsRegular())
        return "no longer a regular file";
    if (info.size != stamp.size)
        return "size was " + std::to_string(stamp.size) + " bytes, now " + std::to_string(info.size);
    if (info.modifiedNs != stamp.mtimeNs)
        return "modified since the build (modification time was " + FormatTime(stamp.mtimeNs) + ", now " +
               FormatTime(info.modifiedNs) + ")";
    return std::nullopt;
}

// How the file at path differs from its stamp, or nothing when it does not.
std::optional<std::string> Difference(const std::string& path, const SourceStamp& stamp) {
    vekplatform::FileStatus info;
    if (int error = vekplatform::Status(path, info)) {
        // ENOTDIR means that a folder on the way has been replaced by a file, which for the user
        // is the same as the file being gone. Other errors, such as denied access, do not show
        // that it is missing and keep their own text.
        return error == ENOENT || error == ENOTDIR ? std::string("missing")
                                                   : "cannot be examined: " + ErrnoText(error);
    }
    return DifferenceOf(info, stamp);
}

// A user's name for a message, or "uid N" when it has none.
std::string UserName(uint32_t user) {
    const std::string name = vekplatform::UserName(user);
    return name.empty() ? "uid " + std::to_string(user) : Quoted(name);
}

void RequireOwnedByUs(const vekplatform::FileStatus& info, const std::string& what, const std::string& outputDir) {
    // Exact equality with the effective user, with no exception for an administrator: a folder
    // owned by root is refused to an ordinary user, and another user's folder is refused to root.
    const uint32_t us = vekplatform::EffectiveUser();
    if (info.owner == us)
        return;
    throw MediaError(MediaError::Kind::Untrusted,
                     "refusing to read the disc in " + Quoted(outputDir) + ": " + what + " belongs to " +
                         UserName(info.owner) + ", not to " + UserName(us) +
                         " who runs this command; whoever may change the registration chooses which files "
                         "this command reads. Run the command as its owner, or say that you trust the folder");
}

// Splits a line at single blanks; the format never writes two in a row.
std::vector<std::string_view> Fields(std::string_view line) {
    // Returns at least one field, so callers may read fields[0] even for an empty line. A doubled
    // or trailing blank yields an empty field, which then fails the field count or the parsing.
    // The views point into the line's own storage.
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank == std::string_view::npos ? blank : blank - start));
        if (blank == std::string_view::npos)
            return fields;
        start = blank + 1;
    }
}

// Parses one registration text, once: line_ moves forward through the text and is what Fail
// reports. Syntax errors are raised where they are met, while rules between pieces wait for
// Validate at the end.
class Loader {
public:
    Loader(const std::string& path, std::string text) : path_(path), text_(std::move(text)) {}

    Registration Load() {
        Registration registration;
        // Runs parallel to registration.groups: pieceLines[g][p] and groupLines[g] hold the line
        // numbers that let Validate's messages point into the file. Every push to the groups or
        // pieces needs its counterpart here.
        std::vector<std::vector<size_t>> pieceLines;
        std::vector<size_t> groupLines;
        bool haveSize = false;
        bool ended = false;
        size_t version = 0;
        size_t start = 0;
        while (start < text_.size()) {
            size_t newline = text_.find('\n', start);
            // The last line may lack its newline. Setting start one past the text then simply ends
            // the loop.
            if (newline == std::string::npos)
                newline = text_.size();
            std::string_view line(text_.data() + start, newline - start);
            start = newline + 1;
            ++line_;
            // Even a blank line after 'end' is refused, so 'end' reliably marks the last line of a
            // complete file.
            if (ended)
                Fail("text after the closing 'end' line");
            std::vector<std::string_view> fields = Fields(line);
            std::string_view keyword = fields[0];
            // The format line is compared whole, before any keyword is looked at, because version
            // decides which keywords the later lines may use. The 21 skipped for the message is
            // the length of the prefix being matched.
            if (line_ == 1) {
                if (line == kFormatLine)
                    version = 2;
                else if (line == kFormatLineV1)
                    version = 1;
                else
                    Fail(line.starts_with("vekudfs-registration ")
                             ? "format version " + vekudfs::Quoted(line.substr(21)) +
                                   " is not known (this program reads versions 1 and 2)"
                             : "not a registration file (the first line must be '" +
                                   std::string(kFormatLine) + "')");
                continue;
            }
            if (keyword == "disc-sectors") {
                Expect(fields, 2);
                if (haveSize)
                    Fail("a second 'disc-sectors' line");
                registration.discSectors = Number<uint64_t>(fields[1], "disc size");
                // Validate tests this as well, but could name only the file; testing here gives
                // the line.
                if (registration.discSectors > kMaxMediumSectors)
                    Fail("the disc size " + std::to_string(registration.discSectors) +
                         " sectors is larger than any medium (at most " + std::to_string(kMaxMediumSectors) + ")");
                haveSize = true;
            } else if (keyword == "image-file" && version >= 2) {
                Expect(fields, 3);
                // In a version 1 file this keyword does not reach this branch and is reported as
                // an unknown line.
                if (registration.imageFile)
                    Fail("a second 'image-file' line");
                if (!registration.groups.empty())
                    Fail("the 'image-file' line must come before the first 'group' line");
                registration.imageFile =
                    SourceStamp{FileSize(fields[1], "image file size"),
                                Number<int64_t>(fields[2], "image file modification time")};
            } else if (keyword == "group") {
                Expect(fields, 2);
                registration.groups.push_back(Group{Text(fields[1], "directory"), {}});
                groupLines.push_back(line_);
                pieceLines.emplace_back();
            } else if (keyword == "image" || keyword == "file") {
                bool isFile = keyword == "file";
                // The counts include the keyword: both kinds have a name, first sector, sector
                // count and byte position, which makes 5, and 'file' adds a size and a
                // modification time, which makes 7. PieceLines must write the same order.
                Expect(fields, isFile ? 7 : 5);
                if (registration.groups.empty())
                    Fail("a piece before the first 'group' line");
                Piece piece;
                piece.fileName = Text(fields[1], "file name");
                piece.firstSector = Number<uint32_t>(fields[2], "first sector");
                piece.sectorCount = Number<uint32_t>(fields[3], "sector count");
                piece.bytePosition = Number<uint32_t>(fields[4], "byte position");
                if (isFile)
                    piece.source = SourceStamp{FileSize(fields[5], "file size"),
                                               Number<int64_t>(fields[6], "modification time")};
                registration.groups.back().pieces.push_back(std::move(piece));
                pieceLines.back().push_back(line_);
            } else if (keyword == "end") {
                Expect(fields, 1);
                ended = true;
            } else {
                Fail("unknown line " + Shown(keyword));
            }
            if (line_ == 2 && !haveSize)
                Fail("the second line must be 'disc-sectors N'");
        }
        if (line_ == 0)
            Invalid(path_ + ": the file is empty");
        if (!haveSize)
            Fail("no 'disc-sectors' line");
        // A text cut off at a line boundary would otherwise parse as a valid, smaller disc.
        if (!ended)
            Fail("the file ends without its closing 'end' line (it is incomplete)");
        // Without its stamp, an image file cut short would read as zeros unnoticed.
        if (version >= 2 && HasImagePieces(registration) && !registration.imageFile)
            Invalid(path_ + ": no 'image-file' line for the pieces of " + kImageFileName);

        // The lambda turns Validate's indexes back into line numbers through the two parallel
        // tables: no group gives the file alone, no piece gives the line of the 'group', and
        // otherwise the piece's own line.
        Validate(registration, [&](size_t g, size_t p) {
            if (g == SIZE_MAX)
                return path_;
            return path_ + ": line " + std::to_string(p == SIZE_MAX ? groupLines[g] : pieceLines[g][p]);
        });
        return registration;
    }

private:
    // After the loop line_ still holds the last line read, so a missing 'end' is reported there.
    [[noreturn]] void Fail(const std::string& what) const {
        Invalid(vekudfs::Printable(path_) + ": line " + std::to_string(line_) + ": " + what);
    }

    // A field as a message quotes it: its first 40 bytes.
    static std::string Shown(std::string_view text) { return Quoted(text.substr(0, 40)); }

    // Subtracts the keyword on both sides: a 'file' line with five values after the keyword is
    // reported as taking 6 fields, found 5.
    void Expect(const std::vector<std::string_view>& fields, size_t count) const {
        if (fields.size() != count)
            Fail(Shown(fields[0]) + " takes " + std::to_string(count - 1) + " field" +
                 (count == 2 ? "" : "s") + ", found " + std::to_string(fields.size() - 1));
    }

    // Undoes AppendEscaped and refuses what it would not have written, apart from harmless extra
    // escapes such as "%41" for 'A'. The parameter what names the field in the message.
    std::string Text(std::string_view field, const char* what) const {
        std::string text;
        for (size_t i = 0; i < field.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(field[i]);
            if (c == '%') {
                // Both digits must lie inside the field: in "%4" the index i + 2 equals the size,
                // and the test stops before reading past the end.
                if (i + 2 >= field.size() || HexValue(field[i + 1]) < 0 || HexValue(field[i + 2]) < 0)
                    Fail(std::string("bad escape in the ") + what + " (a '%' must be followed by two hex digits)");
                char decoded = static_cast<char>(HexValue(field[i + 1]) * 16 + HexValue(field[i + 2]));
                // A NUL would end the path early in system calls that take C strings, so the file
                // opened would differ from the name shown.
                if (decoded == '\0')
                    Fail(std::string("the ") + what + " holds a NUL byte");
                text += decoded;
                i += 2;
            } else if (NeedsEscape(c)) {
                Fail(std::string("the ") + what + " holds an unescaped control byte");
            } else {
                text += static_cast<char>(c);
            }
        }
        if (text.empty())
            Fail(std::string("the ") + what + " is empty");
        return text;
    }

    template <typename T>
    T Number(std::string_view field, const char* what) const {
        T value{};
        // Requires a digit first, or a '-' for signed types, so an empty field or a leading '+' is
        // refused. Modification times may be negative, for files dated before 1970.
        bool digits = !field.empty() && (std::isdigit(static_cast<unsigned char>(field[0])) ||
                                         (std::is_signed_v<T> && field[0] == '-' && field.size() > 1));
        // from_chars stops at the first character that is not a digit, so "12x" leaves end short
        // of the field and is refused. On overflow it still consumes all the digits, which lets
        // the out-of-range case below have its own message.
        auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        if (!digits || error == std::errc::invalid_argument || end != field.data() + field.size())
            Fail(std::string("the ") + what + " " + Shown(field) + " is not a decimal number");
        if (error == std::errc::result_out_of_range)
            Fail(std::string("the ") + what + " " + Shown(field) + " is out of range");
        return value;
    }

    // A size in bytes, which a host file's offsets (int64_t) must reach.
    uint64_t FileSize(std::string_view field, const char* what) const {
        uint64_t size = Number<uint64_t>(field, what);
        if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            Fail(std::string("the ") + what + " " + Shown(field) + " is out of range");
        return size;
    }

    // A reference, so the path must outlive the loader; the callers here use the loader as a
    // temporary within one expression.
    const std::string& path_;
    std::string text_;
    size_t line_ = 0;
};

// The file's text; info, when given, gets the open file's status.
std::string ReadWholeFile(const std::string& path, vekplatform::FileStatus* info = nullptr) {
    vekplatform::File file;
    if (int error = file.Open(path, {}))
        throw MediaError(MediaError::Kind::Io, "cannot open the registration " + Quoted(path) + ": " +
                                                   ErrnoText(error) +
                                                   (error == ENOENT ? " (was the disc built into this folder?)" : ""));
    // Asked of the open file and not of its path, so that the status belongs to the very file
    // whose text is returned.
    if (info != nullptr)
        if (int error = file.GetStatus(*info))
            throw MediaError(MediaError::Kind::Io,
                             "cannot examine the registration " + Quoted(path) + ": " + ErrnoText(error));
    std::string text;
    char buffer[65536];
    for (;;) {
        size_t got = 0;
        if (int error = file.Read(buffer, sizeof buffer, got))
            throw MediaError(MediaError::Kind::Io,
                             "cannot read the registration " + Quoted(path) + ": " + ErrnoText(error));
        // A read of no bytes is the end of the file; a short read just continues the loop.
        if (got == 0)
            return text;
        text.append(buffer, got);
    }
}

// A blank and the number, for the fields of a line.
template <typename Number>
void AppendNumber(std::string& out, Number value) {
    // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run
    // out of room and its error is not looked at. It writes no terminating NUL, hence the append
    // by range.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.push_back(' ');
    out.append(digits, end);
}

// The lines of the pieces [first, end) of group.
std::string PieceLines(const Group& group, size_t first, size_t end) {
    std::string text;
    // A guess at the average line that saves regrowing; longer names only cost another allocation.
    text.reserve((end - first) * 64);
    for (size_t p = first; p < end; ++p) {
        const Piece& piece = group.pieces[p];
        text += piece.source ? "file " : "image ";
        AppendEscaped(text, piece.fileName);
        AppendNumber(text, uint64_t{piece.firstSector});
        AppendNumber(text, uint64_t{piece.sectorCount});
        AppendNumber(text, uint64_t{piece.bytePosition});
        if (piece.source) {
            AppendNumber(text, piece.source->size);
            AppendNumber(text, piece.source->mtimeNs);
        }
        text += '\n';
    }
    return text;
}

// The registration's text, handed to sink a part at a time: each part of
// about kSerialisedPart bytes, so the text of a disc of a million files is
// never held whole. sink takes the text and leaves it empty. The lines of
// the pieces are made on a few threads (for a disc of many files), a round
// of about kPiecesPerRound pieces at a time (some 4 MB of text), and handed
// over in order.
constexpr std::size_t kSerialisedPart = 1 << 20;
constexpr std::size_t kPiecesPerRound = 65536;

// The image stamp is a parameter: the one written is the stamp just taken by the caller, not
// registration.imageFile, which may date from an earlier load or be absent.
template <typename Sink>
void Serialise(const Registration& registration, const std::optional<SourceStamp>& imageFile, Sink&& sink) {
    std::string text;
    text.reserve(kSerialisedPart + 4096);
    text += kFormatLine;
    text += "\ndisc-sectors " + std::to_string(registration.discSectors) + "\n";
    if (imageFile) {
        text += "image-file";
        AppendNumber(text, imageFile->size);
        AppendNumber(text, imageFile->mtimeNs);
        text += '\n';
    }
    const std::vector<Group>& groups = registration.groups;
    const std::vector<FileRun> runs = RunsOf(groups.size(), [&groups](size_t g) { return groups[g].pieces.size(); });
    // Group lines are written late, just before the first run that needs them. Groups without
    // pieces that a run passes over get their lines then too, and a group split over several runs
    // gets its line once, since nextGroup has already moved past it.
    size_t nextGroup = 0;  // the first group whose line is still to come
    const auto groupLinesUpTo = [&](size_t last) {
        for (; nextGroup <= last && nextGroup < groups.size(); ++nextGroup) {
            text += "group ";
            AppendEscaped(text, groups[nextGroup].directory);
            text += '\n';
        }
    };
    std::vector<FileRun> these;
    std::vector<std::string> made;
    // The step is the number of runs the round took. The these.empty() test below guarantees at
    // least one, even a run larger than kPiecesPerRound, so the loop always moves on.
    for (size_t round = 0; round < runs.size(); round += these.size()) {
        // The runs of about kPiecesPerRound pieces.
        these.clear();
        size_t pieces = 0;
        for (size_t r = round; r < runs.size() && (these.empty() || pieces < kPiecesPerRound); ++r) {
            these.push_back(runs[r]);
            pieces += runs[r].end - runs[r].first;
        }
        made.resize(these.size());
        std::atomic<bool> failed{false};
        // Each run writes its own element of made, so the threads need no lock. The index comes
        // from the run's address, which requires ExamineRuns to hand over the elements of these
        // themselves and not copies.
        ExamineRuns(these, pieces, [&](const FileRun& run) {
            try {
                made[static_cast<size_t>(&run - these.data())] = PieceLines(groups[run.folder], run.first, run.end);
            } catch (const std::exception&) {
                // An exception must not leave a worker thread; the flag carries the failure back,
                // and it is raised again on the calling thread once the round is over.
                failed = true;
            }
        });
        if (failed)
            throw std::bad_alloc();
        for (size_t r = 0; r < these.size(); ++r) {
            groupLinesUpTo(these[r].folder);
            text += made[r];
            // Swapping with an empty string gives the memory back at once, where clear() would
            // keep it until the round ends.
            std::string().swap(made[r]);
            if (text.size() >= kSerialisedPart)
                sink(text);
        }
    }
    // Writes the lines of any groups after the last run, such as empty ones; with no runs at all
    // this writes every group.
    groupLinesUpTo(groups.size());
    text += "end\n";
    sink(text);
}

}  // namespace

std::string PiecePath(const Group& group, const Piece& piece) {
    return vekplatform::JoinPath(group.directory, piece.fileName);
}

// Makes spellings of one folder compare equal: "/a/./b/../c/" becomes "/a/c", and with drive paths
// "C:\a\b\" becomes "/a/b". It works on the text alone, so the folder need not exist and symbolic
// links are not followed. Case is kept.
std::string FolderKey(const std::string& directory) {
    std::string key = std::filesystem::path(directory).lexically_normal().string();
    if (vekplatform::kDrivePaths) {
        if (HasDrive(key))
            key.erase(0, 2);
        std::replace(key.begin(), key.end(), '\\', '/');
    }
    // The size test keeps the root "/" from becoming an empty key.
    if (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool HasDrive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// One past the last sector used, or 0 without pieces. Pieces need not be in sector order, so all
// of them are looked at.
uint64_t EndOfHighestPiece(const Registration& registration) {
    uint64_t end = 0;
    for (const Group& group : registration.groups)
        for (const Piece& piece : group.pieces)
            end = std::max(end, piece.EndSector());
    return end;
}

// For registrations held in memory, where no line numbers exist: places are given by group and
// piece number, counted from 1.
void ValidateRegistration(const Registration& registration) {
    Validate(registration, [&](size_t g, size_t p) {
        if (g == SIZE_MAX)
            return std::string("the registration");
        std::string text = "registration group " + std::to_string(g + 1) + " (" +
                           Quoted(registration.groups[g].directory) + ")";
        if (p != SIZE_MAX)
            text += ", piece " + std::to_string(p + 1);
        return text;
    });
}

std::string RegistrationPath(const std::string& outputDir) {
    return vekplatform::JoinPath(outputDir, kRegistrationFileName);
}

void SaveRegistration(const Registration& registration, const std::string& mapPath) {
    // Before anything is touched on the disk, so an invalid registration leaves the earlier file
    // as it was.
    ValidateRegistration(registration);
    std::optional<SourceStamp> imageFile;
    if (std::optional<std::string> imagePath = ImageFilePath(registration)) {
        vekplatform::FileStatus info;
        const int error = vekplatform::Status(*imagePath, info);
        const std::string failed = "cannot save the registration " + Quoted(mapPath) + ": ";
        if (error != 0)
            throw MediaError(MediaError::Kind::Io, failed + "cannot examine the image file " + Quoted(*imagePath) +
                                                       ": " + ErrnoText(error));
        if (!info.IsRegular())
            throw MediaError(MediaError::Kind::Io,
                             failed + "the image file " + Quoted(*imagePath) + " is not a regular file");
        // Taken now, so a write to the image file after this point will make FindChangedSources
        // report it as changed.
        imageFile = SourceStamp{info.size, info.modifiedNs};
    }
    vekplatform::TempFile temp = CreateTempBeside(mapPath, "tmp");
    // Every failure after the temporary file exists must remove it, here or in the catch below. A
    // full disk gets its own kind so that callers can tell it from other errors.
    auto fail = [&](int error, const char* step) {
        vekplatform::RemoveFile(temp.path);
        throw MediaError(vekplatform::IsNoSpace(error) ? MediaError::Kind::NoSpace : MediaError::Kind::Io,
                         "cannot save the registration " + Quoted(mapPath) + ": " + step + ": " + ErrnoText(error));
    };
    // Written a part at a time as it is made; after a failure the rest is
    // only made, and the failure reported once the text is done.
    uint64_t written = 0;
    int writeError = 0;
    try {
        Serialise(registration, imageFile, [&](std::string& text) {
            if (writeError == 0)
                writeError = temp.file.WriteAllAt(text.data(), text.size(), written);
            // Each part on its way to the disk while the next is made: the
            // sync at the end then waits for less.
            if (writeError == 0)
                temp.file.StartWriteback(written, text.size());
            // Counts on even after a failure, when it no longer matters; clearing the text is the
            // part Serialise depends on, as it goes on appending to the same string.
            written += text.size();
            text.clear();
        });
    } catch (...) {
        vekplatform::RemoveFile(temp.path);
        throw;
    }
    if (writeError != 0)
        fail(writeError, "writing");
    // Its data on the disc before it takes the name, so that the name never
    // shows a registration cut short. Not a full sync: that commits the file
    // system's journal, which waits for every block allocated since, and
    // udfs.bin's gigabytes on a large disc are being written out by then.
    // A power cut right after a build may leave the folder without a
    // registration, as a failed build leaves it: the build removed the
    // earlier one before it wrote anything.
    if (int error = temp.file.FlushData())
        fail(error, "syncing");
    // Some file systems report a failed write only at close, so this result is checked before the
    // rename makes the file visible.
    if (int error = temp.file.Close())
        fail(error, "closing");
    if (int error = vekplatform::Rename(temp.path, mapPath))
        fail(error, "renaming into place");
}

// Makes no ownership check; OpenRegistration is the entry that does.
Registration LoadRegistration(const std::string& mapPath) {
    return Loader(mapPath, ReadWholeFile(mapPath)).Load();
}

Registration OpenRegistration(const std::string& outputDir, bool trustFolder) {
    const std::string mapPath = RegistrationPath(outputDir);
    if (trustFolder)
        return LoadRegistration(mapPath);
    vekplatform::FileStatus folder;
    if (int error = vekplatform::Status(outputDir, folder))
        throw MediaError(MediaError::Kind::Io,
                         "cannot examine the output folder " + Quoted(outputDir) + ": " + ErrnoText(error));
    // The folder is checked as well as the file, because whoever owns the folder can replace the
    // file in it.
    RequireOwnedByUs(folder, "the output folder", outputDir);
    // The file read is the one examined: a registration swapped in meanwhile is still checked.
    vekplatform::FileStatus file;
    std::string text = ReadWholeFile(mapPath, &file);
    RequireOwnedByUs(file, "its registration " + Quoted(mapPath), outputDir);
    return Loader(mapPath, std::move(text)).Load();
}

// Clears up temporaries left by saves that were cut off. Best effort: a folder that cannot be
// opened, or an entry that cannot be removed, is passed over silently.
void RemoveStaleRegistrationTemporaries(const std::string& outputDir) {
    vekplatform::Folder folder;
    if (folder.Open(outputDir) != 0)
        return;
    const std::string prefix = std::string(".") + kRegistrationFileName + ".tmp-";
    std::string entry;
    int readError = 0;
    while (folder.Next(entry, readError)) {
        std::string_view name = entry;
        if (!name.starts_with(prefix))
            continue;
        // ".udfs.map.tmp-PID-N", as vekplatform::CreateTempBeside names it.
        std::string_view rest = name.substr(prefix.size());
        size_t dash = rest.find('-');
        // Accepts exactly two runs of digits with one dash between them: "1234-0" passes, while
        // "-0", "1234-" and "12-3-4" are left alone, as some other program may have made them.
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size() ||
            rest.find_first_not_of("0123456789-") != std::string_view::npos ||
            rest.find('-', dash + 1) != std::string_view::npos)
            continue;
        long pid = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
        if (error != std::errc() || pid <= 0 || pid > std::numeric_limits<int32_t>::max())
            continue;
        // A temporary whose process is still running may belong to a save in progress, including
        // one in this process, so it stays. A process number taken over by another program only
        // delays the removal.
        if (pid == vekplatform::ProcessId() || vekplatform::ProcessRuns(pid))
            continue;
        folder.Remove(entry.c_str());
    }
}

void DiscardRegistration(const std::string& mapPath) {
    // A registration that is already absent is the wanted result, not an error.
    if (int error = vekplatform::RemoveFile(mapPath); error != 0 && error != ENOENT)
        throw MediaError(MediaError::Kind::Io,
                         "cannot remove the old registration " + Quoted(mapPath) + ": " + ErrnoText(error));
}

std::vector<SourceProblem> FindChangedSources(const Registration& registration) {
    std::vector<SourceProblem> problems;
    std::optional<std::string> imagePath = ImageFilePath(registration);
    // A version 1 registration has no image stamp, so its image file is not compared. When it is
    // reported it must stay the first problem, because RequireUnchangedSources looks for it only
    // there.
    if (imagePath && registration.imageFile)
        if (std::optional<std::string> what = Difference(*imagePath, *registration.imageFile))
            problems.push_back({*imagePath, std::move(*what), true});
    // The sources on a few threads, each piece's answer in its place; the
    // problems then in the registration's order.
    const std::vector<Group>& groups = registration.groups;
    const auto piecesOf = [&](size_t g) { return groups[g].pieces.size(); };
    const std::vector<size_t> firstOf = FirstFileOf(groups.size(), piecesOf);
    // One slot for every piece of all groups: firstOf holds each group's starting slot, with the
    // total last. Groups of 3 and 2 pieces give 0, 3, 5, so piece 1 of group 1 uses slot 4.
    // Threads write different slots and need no lock.
    std::vector<std::optional<std::string>> found(firstOf.back());
    ExamineRuns(RunsOf(groups.size(), piecesOf), found.size(),
                [&](const FileRun& run) noexcept {
                    const Group& group = groups[run.folder];
                    for (size_t i = run.first; i < run.end; ++i) {
                        const Piece& piece = group.pieces[i];
                        // Image pieces are covered by the single check of the image file above;
                        // their slots stay empty and are skipped when the problems are collected.
                        if (!piece.source)
                            continue;
                        try {
                            found[firstOf[run.folder] + i] = Difference(PiecePath(group, piece), *piece.source);
                        } catch (const std::bad_alloc&) {
                            found[firstOf[run.folder] + i] = std::string("cannot be examined: out of memory");
                        }
                    }
                });
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t i = 0; i < groups[g].pieces.size(); ++i) {
            if (std::optional<std::string>& what = found[firstOf[g] + i])
                problems.push_back({PiecePath(groups[g], groups[g].pieces[i]), std::move(*what)});
        }
    }
    return problems;
}

std::optional<std::string> ChangeOfOpenFile(const vekplatform::File& file, const std::string& path,
                                            const SourceStamp& stamp) {
    vekplatform::FileStatus open;
    if (int error = file.GetStatus(open))
        return "cannot be examined: " + ErrnoText(error);
    // Two steps: the open file must match its stamp, and the path must still lead to that same
    // file. The second catches a file renamed over the path after opening, which the open handle
    // alone cannot show.
    if (std::optional<std::string> what = DifferenceOf(open, stamp))
        return what;
    vekplatform::FileStatus now;
    if (vekplatform::Status(path, now) != 0 || now.id != open.id)
        return std::string("replaced by another file or removed");
    return std::nullopt;
}

void RequireUnchangedSources(const Registration& registration) {
    std::vector<SourceProblem> problems = FindChangedSources(registration);
    if (problems.empty())
        return;
    // Only the first problem can be the image file. It is taken out of the count of sources: three
    // problems with the image among them read "the image file udfs.bin and 2 source files have
    // changed".
    const bool image = problems.front().imageFile;
    const size_t sources = problems.size() - (image ? 1 : 0);
    std::string text = image ? std::string("the image file ") + kImageFileName : std::string();
    if (image && sources != 0)
        text += " and ";
    if (sources != 0)
        text += std::to_string(sources) + (sources == 1 ? " source file" : " source files");
    text += problems.size() == 1 ? " has" : " have";
    text += " changed since the disc was built; build the disc again:";
    for (const SourceProblem& problem : problems)
        text += "\n  " + Quoted(problem.path) + ": " + problem.what;
    throw MediaError(MediaError::Kind::SourcesChanged, text);
}

}  // namespace vekmedia
