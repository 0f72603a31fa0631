/*
 * Keeps the tree of a disc as elements numbered from 1, joined by first-child and next-sibling
 * numbers, next to an ordered list of data blocks that name elements. The constructor makes the
 * root, later calls add elements and links, and a builder then reads them through the number-based
 * getters at the end and writes start sectors and block sizes back. Raw setters may store links
 * that lead nowhere or in a ring, so the tree walks either count their steps or mark what they
 * met. Validate reports damage to the structure and CheckNames unusable names, both as lists of
 * texts rather than exceptions.
 */
#include "layout/layout.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/shared_work.h"
#include "vekudfs/quote.h"

namespace veklayout {

namespace {

// The order must match the enumerators of ElementKind: KindName indexes this table by the kind's
// value and KindFromName casts the index back. A kind added in the middle of the enum needs its
// name at the same place here.
constexpr const char* kKindNames[] = {"directory", "file", "placeholder", "empty", "marker", "filesystem"};

// With no problems the message comes back unchanged; otherwise each problem gets a line of its
// own, indented by two spaces.
std::string JoinLines(const std::string& message, const std::vector<std::string>& problems) {
    std::string text = message;
    for (const std::string& problem : problems)
        text += "\n  " + problem;
    return text;
}

// A raw link as stored: one past the 32-bit element numbers stays out of
// range instead of wrapping round to an element.
uint32_t RawLink(unsigned long element) {
    // Where unsigned long has 64 bits, a plain cast would turn 4294967297 into 1 and link the root
    // by mistake.
    return element > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(element);
}

}  // namespace

// The kind must be one of the enumerators, as the table is indexed without a check.
const char* KindName(ElementKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

// The match is exact, case included: "file" is found, "File" gives nullopt.
std::optional<ElementKind> KindFromName(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kKindNames); ++i)
        if (name == kKindNames[i])
            return static_cast<ElementKind>(i);
    return std::nullopt;
}

// The base class is initialised first, so JoinLines still reads the full list before it is moved
// into problems_. what() therefore carries the joined text, while message_ and problems_ keep the
// parts separately.
LayoutError::LayoutError(const std::string& message, std::vector<std::string> problems)
    : std::runtime_error(JoinLines(message, problems)), message_(message), problems_(std::move(problems)) {}

// NextUtf8 moves the position on by reference, so the loop ends at the first bad sequence or at
// the end of the text. The decoded character is not used, and an empty text counts as valid.
bool IsValidUtf8(std::string_view text) {
    std::size_t at = 0;
    uint32_t character;
    while (at < text.size())
        if (!vekudfs::NextUtf8(text, at, character))
            return false;
    return true;
}

namespace {

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass the
// comparison as ASCII.
bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// A length of 0 from EncodedNameLength is taken as "cannot be encoded" and becomes nullopt. Any
// other length includes the compression ID byte, which CheckNames takes off before it compares
// with the limit.
std::optional<std::size_t> EncodedDiscNameSize(std::string_view name) {
    const std::size_t length = vekudfs::EncodedNameLength(name);
    if (length == 0)
        return std::nullopt;
    return length;
}

// Measures first, then encodes into a buffer of exactly that length. The result is binary and may
// hold zero bytes in the two-byte form, so use its size and do not treat it as a C string.
std::optional<std::string> EncodeDiscName(std::string_view name) {
    const std::size_t length = vekudfs::EncodedNameLength(name);
    if (length == 0)
        return std::nullopt;
    std::string encoded(length, '\0');
    vekudfs::EncodeName(name, encoded.data(), length);
    return encoded;
}

// ---- Layout ---------------------------------------------------------------

Layout::ElementStore::ElementStore(const ElementStore& other) {
    // The chunks are owned through unique_ptr and cannot be copied as they are, so the copy fills
    // chunks of its own, element by element.
    for (std::size_t i = 0; i < other.size(); ++i)
        push_back(other[i]);
}

Layout::ElementStore& Layout::ElementStore::operator=(const ElementStore& other) {
    // The copy is made in a temporary and then moved in, so this store keeps its contents if
    // memory runs out halfway. The line depends on the move assignment; without one it would call
    // itself.
    if (this != &other)
        *this = ElementStore(other);
    return *this;
}

void Layout::ElementStore::push_back(Element element) {
    // True when the existing chunks are full, the empty store included. Growing adds a chunk and
    // leaves the elements where they are, so references to them stay valid, unlike those into a
    // growing vector. size_ goes up last, so a failed allocation leaves the count unchanged.
    if ((size_ >> kChunkBits) == chunks_.size())
        chunks_.push_back(std::make_unique<Element[]>(kChunkMask + 1));
    (*this)[size_] = std::move(element);
    ++size_;
}

// The root becomes element 1 and data block 1, as Validate demands, with an empty name and the
// folder as its source path.
Layout::Layout(std::string sourceFolder) {
    AddElement(ElementKind::Directory, {}, 0, 0, std::move(sourceFolder));
    dataBlocks_.push_back(kRoot);
}

// Element numbers start at 1 and the store counts from 0, hence the element - 1 here and in the
// getters below.
const Layout::Element& Layout::At(unsigned long element) const {
    if (!InRange(element))
        throw std::out_of_range("layout element " + std::to_string(element) + " out of range (1 to " +
                                std::to_string(elements_.size()) + ")");
    return elements_[element - 1];
}

// The range check stays in one place. Casting the const away is allowed because this overload runs
// on a Layout that is not const.
Layout::Element& Layout::At(unsigned long element) {
    return const_cast<Element&>(static_cast<const Layout*>(this)->At(element));
}

// The new element has no parent and no data block yet; AppendChild and AddDataBlock give it those.
// Its number is the element count after the addition.
unsigned long Layout::AddElement(ElementKind kind, std::string name, uint64_t size, unsigned layer,
                                 std::string sourcePath) {
    Element element;
    element.kind = kind;
    element.name = std::move(name);
    element.size = size;
    element.layer = layer;
    elements_.push_back(std::move(element));
    // Source paths live in a map beside the elements, so an element without one costs no string.
    if (!sourcePath.empty())
        sourcePaths_[ElementCount()] = std::move(sourcePath);
    return ElementCount();
}

unsigned long Layout::AddChild(unsigned long parent, ElementKind kind, std::string name, uint64_t size,
                               std::string sourcePath, unsigned layer) {
    // Checked before the element is added: AppendChild would refuse the parent too, but by then a
    // stray element would be in the store.
    if (!InRange(parent))
        throw std::invalid_argument("AddChild: parent " + std::to_string(parent) + " out of range");
    const unsigned long child = AddElement(kind, std::move(name), size, layer, std::move(sourcePath));
    AppendChild(parent, child);
    return child;
}

void Layout::AppendChild(unsigned long parent, unsigned long child) {
    if (!InRange(parent) || !InRange(child))
        throw std::invalid_argument("AppendChild: element out of range");
    // A nonzero parent means the child already hangs in a chain. Linking it again would join two
    // sibling chains and make it appear twice in the tree.
    if (child == kRoot || child == parent || At(child).parent != 0)
        throw std::invalid_argument("AppendChild: " + Describe(child) + " cannot become a child of " +
                                    Describe(parent));
    Element& dir = At(parent);
    unsigned long tail = dir.lastChild;
    // The shortcut holds unless raw links changed the chain; then walk it.
    if (tail == 0 || !InRange(tail) || At(tail).parent != parent || At(tail).nextSibling != 0) {
        // The remembered last child is no longer the end of the chain, so look for the end from
        // the first child on. The step count ends the search in a chain that runs in a ring.
        tail = 0;
        unsigned long steps = 0;
        for (unsigned long c = dir.firstChild; c != 0 && InRange(c) && steps <= ElementCount();
             c = At(c).nextSibling, ++steps)
            tail = c;
    }
    // Both are in range, so they fit the 32-bit links.
    const auto link = static_cast<uint32_t>(child);
    if (tail == 0)
        dir.firstChild = link;
    else
        At(tail).nextSibling = link;
    // Remembering the tail makes the next append a single step. Without it, adding 100,000 files
    // to one folder would take about 5 billion steps along the chain.
    dir.lastChild = link;
    At(child).parent = static_cast<uint32_t>(parent);
}

// A child number out of range is stored rather than refused, so that Validate can report it; in
// that case no parent is set.
void Layout::SetFirstChild(unsigned long element, unsigned long child) {
    At(element).firstChild = RawLink(child);
    if (InRange(child))
        At(child).parent = static_cast<uint32_t>(element);
}

// The sibling takes over the parent this element has now, so set links from the first child
// onward. Calling this for 3 and 4 before 3 has its parent leaves 4 with parent 0, and a later
// SetFirstChild on 3 does not mend 4. TreePath and AppendChild read that parent.
void Layout::SetNextSibling(unsigned long element, unsigned long sibling) {
    At(element).nextSibling = RawLink(sibling);
    if (InRange(sibling))
        At(sibling).parent = At(element).parent;
}

// Nothing is checked here; Validate reports numbers out of range and elements listed twice. The
// position in the list, counted from 1, is the data block's number.
void Layout::AddDataBlock(unsigned long element) {
    dataBlocks_.push_back(element);
}

// This setter and those below throw std::out_of_range through At for a bad number and check
// nothing else. A directory turned into a file keeps its children until Validate complains.
void Layout::SetKind(unsigned long element, ElementKind kind) {
    At(element).kind = kind;
}
void Layout::SetName(unsigned long element, std::string name) {
    At(element).name = std::move(name);
}
void Layout::SetSize(unsigned long element, uint64_t size) {
    At(element).size = size;
}
void Layout::SetLayer(unsigned long element, unsigned layer) {
    At(element).layer = layer;
}
void Layout::SetSourcePath(unsigned long element, std::string sourcePath) {
    At(element);  // std::out_of_range
    // "No source path" is stored in one way, as a missing entry. An empty string kept in the map
    // would make operator== see two otherwise equal layouts as different.
    if (sourcePath.empty())
        sourcePaths_.erase(element);
    else
        sourcePaths_[element] = std::move(sourcePath);
}

const std::string& Layout::SourcePath(unsigned long element) const {
    // Static, so that the returned reference, and the pointer GetSrcPath takes from it, outlive
    // the call.
    static const std::string none;
    At(element);  // std::out_of_range
    const auto found = sourcePaths_.find(element);
    return found == sourcePaths_.end() ? none : found->second;
}

// Stops at 0, at a link out of range, or once the list is as long as the element count. In a
// broken layout of 3 elements where 2 and 3 link each other, the root's children come out as 2, 3,
// 2.
std::vector<unsigned long> Layout::Children(unsigned long element) const {
    std::vector<unsigned long> children;
    for (unsigned long c = At(element).firstChild; c != 0 && InRange(c) && children.size() < ElementCount();
         c = At(c).nextSibling)
        children.push_back(c);
    return children;
}

// Forgets what SetStartLsn and SetBlockSize recorded; the tree, names and data blocks stay.
void Layout::ClearPositions() {
    for (std::size_t i = 0; i < elements_.size(); ++i)
        elements_[i].startLsn = elements_[i].blockSize = 0;
}

// Does not throw for a number out of range, since error messages need to name such elements too.
std::string Layout::Describe(unsigned long element) const {
    if (!InRange(element))
        return "element " + std::to_string(element);
    return "element " + std::to_string(element) + " " + vekudfs::DoubleQuoted(At(element).name);
}

std::string Layout::TreePath(unsigned long element) const {
    std::string path;
    unsigned long steps = 0;
    // Climbs by parent and puts each name in front, so a.txt in docs under the root gives
    // "docs/a.txt". The root's own name is left out, and the root itself gives an empty path. The
    // step count ends the climb if the parents form a ring.
    for (unsigned long e = element; e != kRoot && InRange(e) && steps <= ElementCount();
         e = At(e).parent, ++steps)
        path = path.empty() ? At(e).name : At(e).name + "/" + path;
    return path;
}

// Lists the directories depth first, a folder before its subfolders and siblings in chain order.
// Paths are host paths: the root's source path made absolute, with the element names added below
// it.
std::vector<Layout::Folder> Layout::Folders() const {
    std::vector<Folder> folders;
    std::vector<bool> seen(ElementCount() + 1, false);
    std::vector<std::pair<unsigned long, std::string>> pending{
        {kRoot, std::filesystem::absolute(SourcePath(kRoot)).string()}};
    while (!pending.empty()) {
        // Moved out before the pop, because pushing the children may reallocate the vector.
        auto [directory, path] = std::move(pending.back());
        pending.pop_back();
        if (seen[directory])
            continue;
        seen[directory] = true;
        Folder folder{directory, path, {}};
        const std::size_t first = pending.size();
        for (unsigned long child : Children(directory)) {
            if (At(child).kind == ElementKind::Directory)
                pending.emplace_back(child, path + "/" + At(child).name);
            else if (IsFileOfAFolder(child))
                folder.files.push_back(child);
        }
        // The stack gives back the last entry first, so the new entries are turned round. Children
        // A and B are pushed as A, B and stored as B, A, and A is then handled with its whole
        // subtree before B.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
        folders.push_back(std::move(folder));
    }
    return folders;
}

// An empty result means the layout passed. Finding a problem does not end the checks, so the later
// ones must cope with the broken links that the earlier ones reported.
std::vector<std::string> Layout::Validate() const {
    std::vector<std::string> problems;
    const unsigned long count = ElementCount();
    const std::string outOfRange = ", out of range (the layout has " + std::to_string(count) + " elements)";

    if (At(kRoot).kind != ElementKind::Directory)
        problems.push_back(Describe(kRoot) + " is the root and must be a directory, not a " +
                           KindName(At(kRoot).kind));

    // Links: in range, at most one link into each element, only directories
    // have children.
    std::vector<unsigned long> linkedFrom(count + 1, 0);
    // (target, the element linking it again)
    std::vector<std::pair<unsigned long, unsigned long>> secondLinks;
    for (unsigned long e = 1; e <= count; ++e) {
        const Element& element = At(e);
        const std::pair<unsigned long, const char*> links[] = {{element.firstChild, "first child"},
                                                               {element.nextSibling, "next sibling"}};
        for (const auto& [target, what] : links) {
            if (target == 0)
                continue;
            if (!InRange(target)) {
                problems.push_back(Describe(e) + ": its " + what + " is element " + std::to_string(target) +
                                   outOfRange);
                continue;
            }
            // There is no continue here: the link is still recorded below, so a ring through the
            // root also shows up in the cycle checks.
            if (target == kRoot)
                problems.push_back(Describe(kRoot) +
                                   " is the root and cannot be linked into the tree (it is the " + what +
                                   " of " + Describe(e) + ")");
            // Keeping just the first link into an element leaves one way back from it, which the
            // two cycle checks follow.
            if (linkedFrom[target] == 0)
                linkedFrom[target] = e;
            else
                secondLinks.push_back({target, e});
        }
        if (element.firstChild != 0 && element.kind != ElementKind::Directory)
            problems.push_back(Describe(e) + " is a " + KindName(element.kind) +
                               " but has children; only a directory can");
    }

    // An element linked a second time from below itself closes a cycle.
    for (const auto& [target, linker] : secondLinks) {
        bool below = false;
        unsigned long steps = 0;
        // Goes back from the second linker along the first links. If 1 links 2, 2 links 3 and 3
        // links 2 again, the way back from 3 meets 2, so it is a cycle; if 2 is not met, it is a
        // plain double link. The step count is needed because the way back may itself enter a ring
        // without the target.
        for (unsigned long at = linker; at != 0 && steps <= count && !below; at = linkedFrom[at], ++steps)
            below = at == target;
        if (below)
            problems.push_back("the links form a cycle: " + Describe(target) +
                               " leads back to itself through " + Describe(linker));
        else
            problems.push_back(Describe(target) + " appears twice in the tree (linked from " +
                               Describe(linkedFrom[target]) + " and from " + Describe(linker) + ")");
    }

    // Cycles of elements linked once each: follow the links back towards the
    // element that starts each chain.
    std::vector<uint8_t> state(count + 1, 0);  // 0 not seen, 1 on the current chain, 2 done
    std::vector<unsigned long> chain;
    for (unsigned long e = 1; e <= count; ++e) {
        chain.clear();
        unsigned long at = e;
        // Ends at 0, where a chain starts, or at an element seen before. State 1 there means this
        // very chain closed on itself; state 2 means it ran into one already dealt with. As no
        // element is entered twice, the work grows with the element count.
        while (at != 0 && state[at] == 0) {
            state[at] = 1;
            chain.push_back(at);
            at = linkedFrom[at];
        }
        if (at != 0 && state[at] == 1) {
            // Elements before the meeting point only lead to the ring and are left out: a chain 2,
            // 3, 4 that returns to 3 is reported as 3 and 4.
            std::string members;
            bool inCycle = false;
            for (unsigned long member : chain) {
                inCycle = inCycle || member == at;
                if (inCycle)
                    members += (members.empty() ? "" : ", ") + Describe(member);
            }
            problems.push_back("the links form a cycle through " + members);
        }
        // Marked as done so that later starting points stop here and do not report the same ring
        // again.
        for (unsigned long member : chain)
            state[member] = 2;
    }

    // Data blocks: data block 1 is the root; no element listed twice.
    std::vector<unsigned long> listedAt(count + 1, 0);
    if (dataBlocks_.empty() || dataBlocks_[0] != kRoot)
        problems.push_back("data block 1 must be the root, element 1");
    // Entries are data block numbers from 1, with 0 for "not listed". The root is set even if the
    // test above failed, so naming it later in the list counts as a duplicate.
    listedAt[kRoot] = 1;
    for (std::size_t i = 1; i < dataBlocks_.size(); ++i) {
        const unsigned long e = dataBlocks_[i];
        if (!InRange(e)) {
            problems.push_back("data block " + std::to_string(i + 1) + " names element " + std::to_string(e) +
                               outOfRange);
            continue;
        }
        // The first listing is kept: for the list 1, 2, 2 element 2 is reported as data blocks 2
        // and 3.
        if (listedAt[e] != 0) {
            problems.push_back(Describe(e) + " is listed twice, as data blocks " +
                               std::to_string(listedAt[e]) + " and " + std::to_string(i + 1));
            continue;
        }
        listedAt[e] = i + 1;
    }

    // The walk from the root, as the builder makes it (each element once).
    std::vector<bool> reached(count + 1, false);
    reached[kRoot] = true;
    std::vector<unsigned long> pending{kRoot};
    while (!pending.empty()) {
        const unsigned long dir = pending.back();
        pending.pop_back();
        // An element reached before ends the chain, so the walk finishes on rings and double
        // links, which are reported above.
        for (unsigned long c = At(dir).firstChild; c != 0 && InRange(c) && !reached[c];
             c = At(c).nextSibling) {
            reached[c] = true;
            const Element& child = At(c);
            // A lambda, so that the text is put together only when there is a problem to report.
            const auto where = [&] {
                return Describe(c) + " (" + KindName(child.kind) + ") in " + Describe(dir);
            };
            // Inside this switch, continue goes on to the next sibling, while break leads to the
            // data block test below. Files, place-holders and empty elements with a size need a
            // block; a directory is only queued for its own children.
            switch (child.kind) {
            case ElementKind::Directory:
                pending.push_back(c);
                continue;
            case ElementKind::Marker:
            case ElementKind::FileSystem:
                problems.push_back(where() +
                                   ": a directory can hold only directories, files, place-holders and "
                                   "empty elements with a size");
                continue;
            case ElementKind::Empty:
                if (child.size == 0) {
                    problems.push_back(where() + " has size 0: an empty element in a directory needs a size "
                                               "above 0 to get a data block");
                    continue;
                }
                break;
            case ElementKind::File:
            case ElementKind::PlaceHolder:
                break;
            }
            if (listedAt[c] < 2)
                problems.push_back(where() + " has no data block");
        }
    }
    // Concerns files alone, as other kinds may be listed without standing in the tree. The last
    // condition reports a file once, at its first listing, even if it is listed twice.
    for (std::size_t i = 1; i < dataBlocks_.size(); ++i) {
        const unsigned long e = dataBlocks_[i];
        if (InRange(e) && At(e).kind == ElementKind::File && !reached[e] && listedAt[e] == i + 1)
            problems.push_back(Describe(e) + " (file) is listed as data block " + std::to_string(i + 1) +
                               " but no directory of the tree holds it");
    }

    // Exactly one file-system element, listed.
    std::vector<unsigned long> fileSystems;
    // Searches the whole store instead of the tree, because the file-system element stands outside
    // it; the walk above reports one found in a directory.
    for (unsigned long e = 1; e <= count; ++e)
        if (At(e).kind == ElementKind::FileSystem)
            fileSystems.push_back(e);
    if (fileSystems.empty()) {
        problems.push_back(
            "no file-system element: the layout must reserve room for the file-system structures");
    } else if (fileSystems.size() > 1) {
        std::string list;
        for (unsigned long e : fileSystems)
            list += (list.empty() ? "" : ", ") + Describe(e);
        problems.push_back(std::to_string(fileSystems.size()) + " file-system elements (" + list +
                           "); a layout has exactly one");
    } else if (listedAt[fileSystems[0]] < 2) {
        problems.push_back("the file-system element, " + Describe(fileSystems[0]) +
                           ", is not listed in the data blocks");
    }
    return problems;
}

// Works on layouts with broken links too. The root's own name is not checked, and each child gets
// at most one problem.
std::vector<std::string> Layout::CheckNames() const {
    // First the walk over the directories alone, in the order their names
    // are reported: each with its path and how many of its children are
    // checked (a child met before ends the list, as in a broken chain).
    struct Directory {
        unsigned long dir;
        std::string path;
        // Fixes how far the second pass follows the chain, so the threads need no shared list of
        // elements already seen.
        std::size_t children = 0;
    };
    std::vector<Directory> directories;
    std::size_t names = 0;
    {
        std::vector<bool> seen(ElementCount() + 1, false);
        std::vector<Directory> pending{{kRoot, "", 0}};
        while (!pending.empty()) {
            Directory dir = std::move(pending.back());
            pending.pop_back();
            for (unsigned long c = At(dir.dir).firstChild; c != 0 && InRange(c) && !seen[c];
                 c = At(c).nextSibling) {
                seen[c] = true;
                ++dir.children;
                if (At(c).kind == ElementKind::Directory) {
                    const std::string& name = At(c).name;
                    pending.push_back({c, dir.path.empty() ? name : dir.path + "/" + name, 0});
                }
            }
            names += dir.children;
            directories.push_back(std::move(dir));
        }
    }

    // Then the names of each directory, on their own: on several threads for
    // a large tree, the problems put together in the directories' order.
    const auto check = [this](const Directory& dir, std::vector<std::string>& problems) {
        // Encoded name -> first element with it. An ASCII name is encoded as
        // itself after the compression ID and no other name encodes the same,
        // so ASCII names are compared as they stand, without encoding them.
        std::unordered_map<std::string_view, unsigned long> asciiNames;
        // Owns its keys, because an encoded name is a temporary. asciiNames merely points at the
        // names inside the elements, so those must not change during the check.
        std::unordered_map<std::string, unsigned long> otherNames;
        asciiNames.reserve(dir.children);
        unsigned long c = At(dir.dir).firstChild;
        for (std::size_t i = 0; i < dir.children; ++i, c = At(c).nextSibling) {
            const std::string& name = At(c).name;
            // Texts are made only for problems.
            auto pathOf = [&] { return dir.path.empty() ? name : dir.path + "/" + name; };
            auto who = [&] { return "element " + std::to_string(c) + " " + vekudfs::DoubleQuoted(pathOf()); };
            if (name.empty()) {
                problems.push_back("element " + std::to_string(c) + " in " + vekudfs::DoubleQuoted(dir.path) +
                                   " has an empty name");
                continue;
            }
            if (name == "." || name == "..") {
                problems.push_back(who() + ": \".\" and \"..\" cannot be names");
                continue;
            }
            // The length is given because a literal taken as a C string would end at the NUL and
            // leave just "/" to search for.
            if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
                problems.push_back(who() + ": a name cannot hold \"/\" or a NUL byte");
                continue;
            }
            const bool ascii = IsAscii(name);
            std::optional<std::string> encoded = ascii ? std::nullopt : EncodeDiscName(name);
            if (!ascii && !encoded) {
                problems.push_back(who() + ": holds a character above U+FFFF, which a disc name cannot hold");
                continue;
            }
            // The limit leaves out the compression ID: "README.TXT" counts as 10 bytes although it
            // takes 11 once encoded.
            const std::size_t encodedBytes = ascii ? name.size() : encoded->size() - 1;
            if (encodedBytes > kMaxDiscNameBytes) {
                problems.push_back(who() + ": " + std::to_string(encodedBytes) +
                                   " bytes once encoded for the disc, at most " + std::to_string(kMaxDiscNameBytes));
                continue;
            }
            // emplace keeps an existing entry and returns it, so a result other than c is the
            // first element with that name. Three equal names give two problems, both pointing to
            // the first.
            unsigned long first = c;
            if (ascii)
                first = asciiNames.emplace(name, c).first->second;
            else
                first = otherNames.emplace(std::move(*encoded), c).first->second;
            if (first != c)
                problems.push_back(who() + " and element " + std::to_string(first) + " " +
                                   vekudfs::DoubleQuoted(At(first).name) + " have the same name on the disc");
        }
    };
    // One result list per directory: threads write to separate lists without a lock, and the final
    // order does not depend on which thread finishes first.
    std::vector<std::vector<std::string>> found(directories.size());
    // About 16 ms for 100,000 names on one thread.
    constexpr std::size_t kNamesPerThread = 16384;
    // At most 8 threads, no more than the hardware reports (it may report 0, hence the 1), and one
    // per started block of names. 40,000 names give 40000 / 16384 + 1 = 3 threads if the machine
    // has that many.
    const std::size_t threads =
        std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()), names / kNamesPerThread + 1});
    // Only memory can run out while names are checked: the first failure
    // stops the others and is raised once they are done.
    std::atomic<bool> stop{false};
    std::mutex failed;
    std::exception_ptr failure;
    // The callback is noexcept, so an exception leaving it would end the program; it is caught and
    // carried over to the calling thread. Work is shared by directory, so one huge folder stays on
    // one thread.
    vekplatform::ShareWork(directories.size(), threads, [&](std::size_t i) noexcept {
        if (stop)
            return;
        try {
            check(directories[i], found[i]);
        } catch (...) {
            stop = true;
            std::lock_guard<std::mutex> lock(failed);
            if (!failure)
                failure = std::current_exception();
        }
    });
    // Read without the lock, which relies on ShareWork returning after its threads are finished.
    if (failure)
        std::rethrow_exception(failure);
    std::vector<std::string> problems;
    for (std::vector<std::string>& some : found)
        for (std::string& problem : some)
            problems.push_back(std::move(problem));
    return problems;
}

bool operator==(const Layout& a, const Layout& b) {
    // The element counts are compared first, which keeps the loop below in range for both stores.
    // Parents, last children, start sectors and block sizes are not compared, so a layout still
    // equals its copy after a build has recorded positions.
    if (a.elements_.size() != b.elements_.size() || a.dataBlocks_ != b.dataBlocks_ ||
        a.volumeName_ != b.volumeName_ || a.volumeSetName_ != b.volumeSetName_ ||
        a.mediaHint_ != b.mediaHint_ || a.sourcePaths_ != b.sourcePaths_)
        return false;
    for (std::size_t i = 0; i < a.elements_.size(); ++i) {
        const Layout::Element& x = a.elements_[i];
        const Layout::Element& y = b.elements_[i];
        if (x.kind != y.kind || x.layer != y.layer || x.size != y.size || x.name != y.name ||
            x.firstChild != y.firstChild || x.nextSibling != y.nextSibling)
            return false;
    }
    return true;
}

// ---- IFld -----------------------------------------------------------------

unsigned long Layout::GetDataBlockIndex(int dataBlock) {
    // Data blocks count from 1 and 0 answers a number outside the list, so a caller can count up
    // until it gets 0.
    if (dataBlock < 1 || static_cast<std::size_t>(dataBlock) > dataBlocks_.size())
        return 0;
    return dataBlocks_[dataBlock - 1];
}

unsigned long Layout::GetFirstElemInDir(unsigned long element) {
    // 0 stands both for a bad number and for no child. A stored link that is out of range also
    // ends a caller's walk, since asking for its sibling gives 0, but a ring does not, so Validate
    // should have passed first.
    return InRange(element) ? elements_[element - 1].firstChild : 0;
}

unsigned long Layout::GetNextSiblingElem(unsigned long element) {
    return InRange(element) ? elements_[element - 1].nextSibling : 0;
}

bool Layout::GetSrcPath(unsigned long element, const char** text) {
    *text = InRange(element) ? SourcePath(element).c_str() : "";
    // True for an existing element even if it has no source path; the text is then empty. The
    // pointer belongs to the layout and holds until that path is changed.
    return InRange(element);
}

bool Layout::GetName(unsigned long element, const char** name) {
    *name = InRange(element) ? elements_[element - 1].name.c_str() : "";
    // The pointer leads into the element itself and survives adding elements, but not a SetName on
    // this one.
    return InRange(element);
}

bool Layout::GetVolName(const char** text) {
    *text = volumeName_.c_str();
    // True even for an empty name; the text is valid until the volume name changes.
    return true;
}

bool Layout::GetVolSetName(const char** text) {
    *text = volumeSetName_.c_str();
    return true;
}

bool Layout::GetSize(unsigned long element, uint64_t& size) {
    // The output is set to 0 for a bad number, so it has a defined value even if the caller
    // ignores the result.
    size = InRange(element) ? elements_[element - 1].size : 0;
    return InRange(element);
}

bool Layout::GetLayer(unsigned long element, unsigned int& layer) {
    layer = InRange(element) ? elements_[element - 1].layer : 0;
    return InRange(element);
}

bool Layout::SetStartLsn(unsigned long element, unsigned long sector) {
    if (!InRange(element))
        return false;
    // Kept in 32 bits, so the sector must be below 2^32. A bad element number is answered with
    // false here, not with the exception that SetSize and its neighbours throw.
    elements_[element - 1].startLsn = static_cast<uint32_t>(sector);
    return true;
}

bool Layout::SetBlockSize(unsigned long element, unsigned long blocks) {
    if (!InRange(element))
        return false;
    // The size in blocks stands apart from the element's size in SetSize, which is left as it was;
    // it too must fit in 32 bits.
    elements_[element - 1].blockSize = static_cast<uint32_t>(blocks);
    return true;
}

}  // namespace veklayout
