#include "layout/layout_json.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "vekudfs/quote.h"

namespace veklayout {

namespace {

using nlohmann::json;

// A refusal at one place of the file.
LayoutError At(const std::string& pointer, const std::string& what) {
    return LayoutError((pointer.empty() ? std::string("top level") : vekudfs::Printable(pointer)) + ": " + what);
}

std::string Escape(const std::string& token) {
    std::string escaped;
    for (char c : token) {
        if (c == '~')
            escaped += "~0";
        else if (c == '/')
            escaped += "~1";
        else
            escaped += c;
    }
    return escaped;
}

std::string Field(const std::string& pointer, const std::string& key) {
    return pointer + "/" + Escape(key);
}

std::string Item(const std::string& pointer, std::size_t index) {
    return pointer + "/" + std::to_string(index);
}

using vekudfs::DoubleQuoted;

// JSON keeps the last of two equal keys silently; a layout file that gives a
// field twice is more likely a slip of editing, so the parse refuses it. The
// parser reports each event of the parse here, which tracks the keys of every
// open object on the way. (The parser's own hook for such checks looks
// through the whole of an array at the end of each of its objects, so that a
// list of a million elements took minutes.)
//
// The document is built without its lists of elements and of data blocks:
// each element is built on its own and kept as its fields when it is one of
// the plain ones that vekudfs writes (as its document when it is not), and
// the data blocks as their ids, so that a file of a million elements is not
// held as a million small documents. Only the parse's own refusals are made
// here; the checks come after the parse, in the order they had on the whole
// document.
class LayoutParse {
public:
    // An element of the file, as its document or, for a plain one, its fields.
    struct Element {
        std::unique_ptr<json> document;  // null for a plain one
        uint64_t id = 0;
        uint64_t size = 0;
        std::string name;
        std::string source;
        std::vector<uint64_t> children;
        ElementKind kind = ElementKind::File;
        uint8_t layer = 0;
        bool hasSize = false, hasLayer = false, hasSource = false, hasChildren = false;
    };

    json document;  // with "elements" and "dataBlocks" empty when they are lists
    std::deque<Element> elements;
    std::vector<uint64_t> blocks;  // the data blocks up to the first that is no whole number
    std::optional<json> badBlock;  // that one, after them
    std::size_t blockCount = 0;

    LayoutParse() : document_(document) {}

    bool null() { return Scalar(nullptr); }
    bool boolean(bool value) { return Scalar(value); }
    bool number_integer(json::number_integer_t value) { return Scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) {
        if (InList(List::Blocks) && capture_ == Capture::None) {
            Value(true);
            ++blockCount;
            if (!badBlock)
                blocks.push_back(value);
            return true;
        }
        return Scalar(value);
    }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return Forward(true, [&](auto& target) { return target.number_float(value, text); });
    }
    bool string(json::string_t& value) {
        return Forward(true, [&](auto& target) { return target.string(value); });
    }
    bool binary(json::binary_t& value) {
        return Forward(true, [&](auto& target) { return target.binary(value); });
    }
    bool start_object(std::size_t length) {
        const bool taken = Forward(false, [&](auto& target) { return target.start_object(length); });
        frames_.emplace_back(false);
        return taken;
    }
    bool start_array(std::size_t length) {
        // The lists of elements and of data blocks stay empty in the document.
        if (frames_.size() == 1 && !frames_[0].array && capture_ == Capture::None &&
            (frames_[0].key == "elements" || frames_[0].key == "dataBlocks")) {
            Value(true);
            frames_.emplace_back(true);
            frames_.back().list = frames_[0].key == "elements" ? List::Elements : List::Blocks;
            return document_.start_array(length) && document_.end_array();
        }
        const bool taken = Forward(false, [&](auto& target) { return target.start_array(length); });
        frames_.emplace_back(true);
        return taken;
    }
    bool end_object() {
        frames_.pop_back();
        return End([](auto& target) { return target.end_object(); });
    }
    bool end_array() {
        const List list = frames_.back().list;
        frames_.pop_back();
        if (list != List::None)
            return true;
        return End([](auto& target) { return target.end_array(); });
    }
    bool key(json::string_t& key) {
        Frame& top = frames_.back();
        top.key = key;
        if (!top.keys.insert(top.key).second)
            throw At(Pointer(), "the field " + DoubleQuoted(top.key) + " is given twice");
        return capture_ != Capture::None ? item_->key(key) : document_.key(key);
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    enum class List : uint8_t { None, Elements, Blocks };
    enum class Capture : uint8_t { None, Element, Block };

    struct Frame {
        explicit Frame(bool isArray) : array(isArray) {}
        bool array;
        List list = List::None;
        std::size_t index = static_cast<std::size_t>(-1);
        std::string key;
        std::set<std::string> keys;
    };

    bool InList(List list) const { return frames_.size() == 2 && frames_[1].list == list; }

    template <class T>
    bool Scalar(T value) {
        return Forward(true, [&](auto& target) { return target.handle_scalar(value); });
    }

    // Hands the event of a value to the document it belongs to: an item of
    // one of the lists begins a document of its own, which a scalar also ends.
    template <class Event>
    bool Forward(bool scalar, Event event) {
        if (capture_ == Capture::None && (InList(List::Elements) || InList(List::Blocks))) {
            capture_ = InList(List::Elements) ? Capture::Element : Capture::Block;
            itemValue_ = json();
            item_.emplace(itemValue_);
        }
        Value(true);
        Target target{capture_ != Capture::None ? &*item_ : &document_};
        const bool taken = event(target);
        if (scalar && capture_ != Capture::None && frames_.size() == 2)
            FinishItem();
        return taken;
    }

    template <class Event>
    bool End(Event event) {
        Target target{capture_ != Capture::None ? &*item_ : &document_};
        const bool taken = event(target);
        if (capture_ != Capture::None && frames_.size() == 2)
            FinishItem();
        return taken;
    }

    // The parser that builds a document, with a way in for every scalar.
    struct Target {
        nlohmann::detail::json_sax_dom_parser<json>* parser;
        bool handle_scalar(std::nullptr_t) { return parser->null(); }
        bool handle_scalar(bool value) { return parser->boolean(value); }
        bool handle_scalar(json::number_integer_t value) { return parser->number_integer(value); }
        bool handle_scalar(json::number_unsigned_t value) { return parser->number_unsigned(value); }
        bool number_float(json::number_float_t value, const json::string_t& text) {
            return parser->number_float(value, text);
        }
        bool string(json::string_t& value) { return parser->string(value); }
        bool binary(json::binary_t& value) { return parser->binary(value); }
        bool start_object(std::size_t length) { return parser->start_object(length); }
        bool start_array(std::size_t length) { return parser->start_array(length); }
        bool end_object() { return parser->end_object(); }
        bool end_array() { return parser->end_array(); }
    };

    void FinishItem() {
        const Capture capture = capture_;
        capture_ = Capture::None;
        item_.reset();
        if (capture == Capture::Block) {
            ++blockCount;
            if (!badBlock)
                badBlock = std::move(itemValue_);
            return;
        }
        Element& element = elements.emplace_back();
        if (!MakePlain(itemValue_, element))
            element.document = std::make_unique<json>(std::move(itemValue_));
    }

    // Fills element from value when it is an object of plain fields only: an
    // id, a known kind and a name, any size, a layer of 0 or 1, a source, and
    // children as whole numbers.
    static bool MakePlain(const json& value, Element& element) {
        if (!value.is_object())
            return false;
        bool hasId = false, hasKind = false, hasName = false;
        for (const auto& [key, field] : value.items()) {
            if (key == "id" && field.is_number_unsigned()) {
                element.id = field.get<uint64_t>();
                hasId = true;
            } else if (key == "kind" && field.is_string()) {
                const std::optional<ElementKind> kind = KindFromName(field.get_ref<const std::string&>());
                if (!kind)
                    return false;
                element.kind = *kind;
                hasKind = true;
            } else if (key == "name" && field.is_string()) {
                element.name = field.get<std::string>();
                hasName = true;
            } else if (key == "size" && field.is_number_unsigned()) {
                element.size = field.get<uint64_t>();
                element.hasSize = true;
            } else if (key == "layer" && field.is_number_unsigned() && field.get<uint64_t>() <= 1) {
                element.layer = static_cast<uint8_t>(field.get<uint64_t>());
                element.hasLayer = true;
            } else if (key == "source" && field.is_string()) {
                element.source = field.get<std::string>();
                element.hasSource = true;
            } else if (key == "children" && field.is_array()) {
                element.children.reserve(field.size());
                for (const json& child : field) {
                    if (!child.is_number_unsigned())
                        return false;
                    element.children.push_back(child.get<uint64_t>());
                }
                element.hasChildren = true;
            } else {
                return false;
            }
        }
        return hasId && hasKind && hasName;
    }

    // A value begins: in an array, it is the next item.
    bool Value(bool taken) {
        if (!frames_.empty() && frames_.back().array)
            ++frames_.back().index;
        return taken;
    }

    std::string Pointer() const {
        std::string pointer;
        for (const Frame& frame : frames_)
            pointer = frame.array ? Item(pointer, frame.index) : Field(pointer, frame.key);
        return pointer;
    }

    nlohmann::detail::json_sax_dom_parser<json> document_;
    std::optional<nlohmann::detail::json_sax_dom_parser<json>> item_;  // while an item of a list is read
    json itemValue_;
    Capture capture_ = Capture::None;
    std::vector<Frame> frames_;
};

std::string TypeOf(const json& value) {
    if (value.is_number_float())
        return "a number with a fraction or exponent";
    if (value.is_number_integer() && !value.is_number_unsigned())
        return "a negative number";
    if (value.is_array() || value.is_object())
        return std::string("an ") + value.type_name();
    return std::string("a ") + value.type_name();
}

// A whole number too large for 64 bits reaches us as a floating-point value.
bool IsHugeWholeNumber(const json& value) {
    if (!value.is_number_float())
        return false;
    const double number = value.get<double>();
    return number >= 18446744073709551616.0 && std::floor(number) == number;
}

// The fields of one object, looked up by name; every field must be read
// (Finish refuses the ones nobody asked for).
class Object {
public:
    Object(const json& value, std::string pointer, const char* what)
        : value_(value), pointer_(std::move(pointer)) {
        if (!value.is_object())
            throw At(pointer_, std::string("must be ") + what + " (a JSON object), found " + TypeOf(value));
    }

    const std::string& Pointer() const { return pointer_; }

    const json* Find(const std::string& key) {
        known_.insert(key);
        const auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }

    const json& Require(const std::string& key) {
        const json* field = Find(key);
        if (field == nullptr)
            throw At(pointer_, "missing field " + DoubleQuoted(key));
        return *field;
    }

    std::optional<uint64_t> Unsigned(const std::string& key, uint64_t maximum, bool required) {
        const json* field = required ? &Require(key) : Find(key);
        if (field == nullptr)
            return std::nullopt;
        const std::string where = Field(pointer_, key);
        if (IsHugeWholeNumber(*field))
            throw At(where, "is out of range (at most " + std::to_string(maximum) + ")");
        if (!field->is_number_unsigned())
            throw At(where, "must be a whole number from 0 to " + std::to_string(maximum) + ", found " +
                                TypeOf(*field));
        const uint64_t number = field->get<uint64_t>();
        if (number > maximum)
            throw At(where,
                     std::to_string(number) + " is out of range (at most " + std::to_string(maximum) + ")");
        return number;
    }

    // A text given either as a string in key or as hexadecimal bytes in
    // key + "Hex".
    std::optional<std::string> Text(const std::string& key, bool required) {
        const json* plain = Find(key);
        const json* hex = Find(key + "Hex");
        if (plain != nullptr && hex != nullptr)
            throw At(pointer_, "give " + DoubleQuoted(key) + " or " + DoubleQuoted(key + "Hex") + ", not both");
        if (plain == nullptr && hex == nullptr) {
            if (required)
                throw At(pointer_, "missing field " + DoubleQuoted(key));
            return std::nullopt;
        }
        const std::string where = Field(pointer_, plain != nullptr ? key : key + "Hex");
        const json& field = plain != nullptr ? *plain : *hex;
        if (!field.is_string())
            throw At(where, "must be a string, found " + TypeOf(field));
        const std::string& text = field.get_ref<const std::string&>();
        if (plain != nullptr)
            return text;
        return FromHex(text, where);
    }

    void Finish() const {
        for (const auto& [key, unused] : value_.items())
            if (known_.count(key) == 0)
                throw At(Field(pointer_, key), "unknown field " + DoubleQuoted(key));
    }

private:
    static std::string FromHex(const std::string& text, const std::string& where) {
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        if (text.size() % 2 != 0)
            throw At(where, "must hold an even number of hexadecimal digits (two per byte)");
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); i += 2) {
            const int high = digit(text[i]), low = digit(text[i + 1]);
            if (high < 0 || low < 0)
                throw At(where, "must hold hexadecimal digits only (0-9, a-f), found " +
                                    DoubleQuoted(text.substr(i, 2)) + " at position " + std::to_string(i));
            bytes += static_cast<char>(high * 16 + low);
        }
        return bytes;
    }

    const json& value_;
    std::string pointer_;
    std::set<std::string> known_;
};

const json& Array(const json& value, const std::string& pointer, const char* what) {
    if (!value.is_array())
        throw At(pointer, std::string("must be ") + what + " (a JSON array), found " + TypeOf(value));
    return value;
}

// The ids of a file's elements: any positive whole numbers, each used once;
// the elements are numbered 1 to N in ascending order of their ids, so that
// one deleted by hand needs no renumbering of the rest. The root is the
// element with the smallest id (1 in every file that vekudfs writes).
class ElementIds {
public:
    // Records id for the element at index; throws for an id that is no
    // positive whole number, or that an earlier element has.
    void Add(const json& value, const std::string& pointer, std::size_t index) {
        if (IsHugeWholeNumber(value))
            throw At(pointer, "is out of range (ids are whole numbers from 1 to " + std::to_string(UINT64_MAX) + ")");
        if (!value.is_number_unsigned() || value.get<uint64_t>() == 0)
            throw At(pointer, "must be an element id (a whole number from 1), found " +
                                  (value.is_number_unsigned() ? std::string("0") : TypeOf(value)));
        const uint64_t id = value.get<uint64_t>();
        const auto [at, added] = indexOf_.emplace(id, index);
        if (!added)
            throw At(pointer, "id " + std::to_string(id) + " is already used by " + Item("/elements", at->second));
    }

    // Numbers the elements once every id is known.
    void Number() {
        unsigned long number = 0;
        for (const auto& [id, index] : indexOf_) {
            numberOf_.emplace(id, ++number);
            ids_.push_back(id);
            indices_.push_back(index);
        }
    }

    std::size_t Count() const { return ids_.size(); }
    uint64_t Id(unsigned long number) const { return ids_[number - 1]; }
    std::size_t IndexOf(unsigned long number) const { return indices_[number - 1]; }
    // Whether every id is its element's number, as in every file vekudfs writes.
    bool AreNumbers() const { return ids_.empty() || ids_.back() == ids_.size(); }

    // The element that a reference at pointer names, as its number.
    unsigned long Find(const json& value, const std::string& pointer) const {
        if (IsHugeWholeNumber(value))
            throw At(pointer, "no element has so large an id");
        if (!value.is_number_unsigned())
            throw At(pointer, "must be an element id, found " + TypeOf(value));
        const uint64_t id = value.get<uint64_t>();
        const auto found = numberOf_.find(id);
        if (found == numberOf_.end())
            throw At(pointer, "element " + std::to_string(id) + " does not exist (" + Range() + ")");
        return found->second;
    }

    // Messages of the layout's checks name elements by number: "element 3"
    // becomes the id the file gives it.
    std::string InTermsOfIds(const std::string& text) const {
        if (AreNumbers())
            return text;
        static const std::string word = "element ";
        std::string out;
        std::size_t from = 0;
        for (std::size_t at; (at = text.find(word, from)) != std::string::npos;) {
            std::size_t end = at + word.size();
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            out.append(text, from, at + word.size() - from);
            const std::string digits = text.substr(at + word.size(), end - at - word.size());
            const unsigned long number = digits.empty() || digits.size() > 18 ? 0 : std::stoul(digits);
            out += number >= 1 && number <= ids_.size() ? std::to_string(ids_[number - 1]) : digits;
            from = end;
        }
        return out + text.substr(from);
    }

private:
    std::string Range() const {
        if (AreNumbers())
            return "ids run from 1 to " + std::to_string(ids_.size());
        return "the file's ids run from " + std::to_string(ids_.front()) + " to " + std::to_string(ids_.back()) +
               ", with gaps";
    }

    std::map<uint64_t, std::size_t> indexOf_;  // id -> index in /elements
    std::map<uint64_t, unsigned long> numberOf_;
    std::vector<uint64_t> ids_;           // by number - 1
    std::vector<std::size_t> indices_;  // by number - 1
};

void ParseText(std::string_view text, LayoutParse& parse) {
    try {
        json::sax_parse(text.begin(), text.end(), &parse, json::input_format_t::json, true, true);
    } catch (const json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without the tag.
        std::string what = e.what();
        if (const std::size_t tag = what.find("] "); tag != std::string::npos)
            what.erase(0, tag + 2);
        throw LayoutError("not valid JSON: " + what);
    } catch (const json::exception& e) {
        // A number beyond what a double holds ("1e99999") ends the parse this way.
        std::string what = e.what();
        if (const std::size_t tag = what.find("] "); tag != std::string::npos)
            what.erase(0, tag + 2);
        throw LayoutError("not valid JSON: " + what);
    }
}

struct ElementFields {
    ElementKind kind;
    std::string name;
    uint64_t size;
    unsigned layer;
    std::string source;
};

ElementFields ReadElement(Object& element, unsigned long id) {
    ElementFields fields;
    const json& kind = element.Require("kind");
    const std::string kindPointer = Field(element.Pointer(), "kind");
    if (!kind.is_string())
        throw At(kindPointer, "must be a string, found " + TypeOf(kind));
    const std::optional<ElementKind> parsed = KindFromName(kind.get_ref<const std::string&>());
    if (!parsed)
        throw At(kindPointer, "unknown kind " + DoubleQuoted(kind.get<std::string>()) +
                                  " (known: directory, file, placeholder, empty, marker, filesystem)");
    fields.kind = *parsed;
    fields.name = *element.Text("name", true);
    // Directories and markers take no room, so their size may be left out.
    const bool sizeRequired = fields.kind != ElementKind::Directory && fields.kind != ElementKind::Marker;
    fields.size = element.Unsigned("size", kMaxLayoutElementSize, sizeRequired).value_or(0);
    fields.layer = static_cast<unsigned>(element.Unsigned("layer", 1, false).value_or(0));
    // Files are read below the root's source; a source elsewhere would be
    // ignored, so a user pointing one at another file would get the old one
    // on the disc without a word.
    if (id != Layout::kRoot)
        for (const char* key : {"source", "sourceHex"})
            if (element.Find(key) != nullptr)
                throw At(Field(element.Pointer(), key),
                         std::string("unknown field \"") + key + "\": only the root (the element with the smallest "
                         "id) has a source, and the files are read below it by their paths in the tree");
    const std::optional<std::string> source = element.Text("source", id == Layout::kRoot);
    fields.source = source.value_or("");
    // The builder reads every file below the root's source: an empty one
    // would read them from the top of the host's file system.
    if (id == Layout::kRoot && fields.source.empty())
        throw At(element.Pointer(), "the root's source folder cannot be empty");
    return fields;
}

// The fields an element may have: every one is looked up before the
// elements are checked for others.
constexpr const char* kElementFields[] = {"id",    "kind",   "name",      "nameHex", "size",
                                          "layer", "source", "sourceHex", "children"};

// A plain element as the document it was read from.
json DocumentOf(const LayoutParse::Element& element) {
    json value = json::object();
    value["id"] = element.id;
    value["kind"] = KindName(element.kind);
    value["name"] = element.name;
    if (element.hasSize)
        value["size"] = element.size;
    if (element.hasLayer)
        value["layer"] = static_cast<uint64_t>(element.layer);
    if (element.hasSource)
        value["source"] = element.source;
    if (element.hasChildren)
        value["children"] = element.children;
    return value;
}

}  // namespace

Layout ReadLayoutJson(std::string_view text) {
    LayoutParse parse;
    ParseText(text, parse);
    const json& document = parse.document;
    Object top(document, "", "the layout");

    const uint64_t version = *top.Unsigned("version", UINT32_MAX, true);
    if (version != kLayoutFormatVersion)
        throw At("/version", "version " + std::to_string(version) +
                                 " is not known (this reader reads version " +
                                 std::to_string(kLayoutFormatVersion) + ")");

    Array(top.Require("elements"), "/elements", "the list of elements");
    const std::deque<LayoutParse::Element>& elements = parse.elements;
    if (elements.empty())
        throw At("/elements", "must hold at least the root directory");

    // Ids first, so that every reference can be checked against them.
    ElementIds ids;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const std::string pointer = Item("/elements", i);
        if (elements[i].document == nullptr) {
            ids.Add(json(elements[i].id), Field(pointer, "id"), i);
            continue;
        }
        Object element(*elements[i].document, pointer, "an element");
        ids.Add(element.Require("id"), Field(element.Pointer(), "id"), i);
    }
    ids.Number();
    const std::size_t count = ids.Count();
    const std::string root = "the root, element " + std::to_string(ids.Id(Layout::kRoot));

    // The document of element e: its own, or one made for a plain element.
    json made;
    const auto documentOf = [&](unsigned long e) -> const json& {
        const LayoutParse::Element& element = elements[ids.IndexOf(e)];
        if (element.document != nullptr)
            return *element.document;
        made = DocumentOf(element);
        return made;
    };

    Layout layout;
    for (unsigned long e = 1; e <= count; ++e) {
        Object element(documentOf(e), Item("/elements", ids.IndexOf(e)), "an element");
        element.Require("id");
        ElementFields fields = ReadElement(element, e);
        if (e == Layout::kRoot) {
            layout.SetKind(e, fields.kind);
            layout.SetName(e, std::move(fields.name));
            layout.SetSize(e, fields.size);
            layout.SetLayer(e, fields.layer);
            layout.SetSourcePath(e, std::move(fields.source));
        } else {
            layout.AddElement(fields.kind, std::move(fields.name), fields.size, fields.layer,
                              std::move(fields.source));
        }
    }

    // The tree.
    std::vector<std::string> childAt(count + 1);  // where each element was listed as a child
    for (unsigned long e = 1; e <= count; ++e) {
        const LayoutParse::Element& parsed = elements[ids.IndexOf(e)];
        if (parsed.document == nullptr && !parsed.hasChildren)
            continue;
        Object element(documentOf(e), Item("/elements", ids.IndexOf(e)), "an element");
        const json* children = element.Find("children");
        if (children == nullptr)
            continue;
        const std::string pointer = Field(element.Pointer(), "children");
        if (layout.Kind(e) != ElementKind::Directory)
            throw At(pointer, std::string("only a directory has children (this element is a ") +
                                  KindName(layout.Kind(e)) + ")");
        Array(*children, pointer, "the list of children");
        for (std::size_t j = 0; j < children->size(); ++j) {
            const std::string where = Item(pointer, j);
            const unsigned long child = ids.Find((*children)[j], where);
            if (child == Layout::kRoot)
                throw At(where, "element " + std::to_string(ids.Id(child)) +
                                    " is the root (the element with the smallest id) and cannot be a child");
            if (child == e)
                throw At(where, "element " + std::to_string(ids.Id(e)) + " cannot hold itself");
            if (!childAt[child].empty())
                throw At(where, "element " + std::to_string(ids.Id(child)) + " is already a child at " +
                                    childAt[child]);
            childAt[child] = where;
            layout.AppendChild(e, child);
        }
    }
    // A plain element has no other fields.
    for (unsigned long e = 1; e <= count; ++e) {
        const LayoutParse::Element& parsed = elements[ids.IndexOf(e)];
        if (parsed.document == nullptr)
            continue;
        Object element(*parsed.document, Item("/elements", ids.IndexOf(e)), "an element");
        for (const char* key : kElementFields)
            element.Find(key);
        element.Finish();
    }

    // The data blocks, data block 1 first.
    Array(top.Require("dataBlocks"), "/dataBlocks", "the list of data blocks");
    if (parse.blockCount == 0)
        throw At("/dataBlocks", "must list " + root + ", as data block 1");
    for (std::size_t i = 0; i <= parse.blocks.size() && i < parse.blockCount; ++i) {
        const unsigned long element =
            ids.Find(i < parse.blocks.size() ? json(parse.blocks[i]) : *parse.badBlock, Item("/dataBlocks", i));
        if (i == 0 && element != Layout::kRoot)
            throw At(Item("/dataBlocks", i), "data block 1 must be " + root + ", not element " +
                                                 std::to_string(ids.Id(element)));
        if (i > 0)
            layout.AddDataBlock(element);
    }

    const std::string volume = *top.Text("volume", true);
    layout.SetVolumeName(volume);
    layout.SetVolumeSetName(top.Text("volumeSet", false).value_or(volume));
    layout.SetMediaHint(top.Text("media", false).value_or(""));
    top.Finish();

    const auto inTermsOfIds = [&ids](std::vector<std::string> problems) {
        for (std::string& problem : problems)
            problem = ids.InTermsOfIds(problem);
        return problems;
    };
    if (std::vector<std::string> problems = layout.Validate(); !problems.empty())
        throw LayoutError("the layout breaks the rules of the image builder:", inTermsOfIds(std::move(problems)));
    if (std::vector<std::string> problems = layout.CheckNames(); !problems.empty())
        throw LayoutError("names the disc cannot hold:", inTermsOfIds(std::move(problems)));
    return layout;
}

Layout ReadLayoutJsonFile(const std::filesystem::path& path) {
    const auto cannotRead = [&path](int error) {
        return LayoutError("cannot read layout file " + DoubleQuoted(path.string()) + ": " + std::strerror(error));
    };
    // A folder opens as a stream, and its first read fails with EISDIR;
    // libstdc++'s stream buffer throws its own message for that, without the
    // file's name, so a folder is refused before it is read.
    std::error_code kindError;
    if (std::filesystem::is_directory(path, kindError))
        throw cannotRead(EISDIR);
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw cannotRead(errno != 0 ? errno : EIO);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // The buffer throws on a failed read(2) (EIO, a folder swapped in
        // after the check above); errno still holds its cause.
        throw cannotRead(errno != 0 ? errno : EIO);
    }
    if (file.bad())
        throw cannotRead(errno != 0 ? errno : EIO);
    try {
        return ReadLayoutJson(text);
    } catch (const LayoutError& e) {
        throw LayoutError(vekudfs::Printable(path.string()) + ": " + e.Message(), e.Problems());
    }
}

namespace {

void WriteText(std::ostringstream& out, const char* key, const std::string& text) {
    if (IsValidUtf8(text)) {
        out << '"' << key << "\": " << json(text).dump();
        return;
    }
    static const char digits[] = "0123456789abcdef";
    out << '"' << key << "Hex\": \"";
    for (unsigned char c : text)
        out << digits[c >> 4] << digits[c & 15];
    out << '"';
}

}  // namespace

std::string WriteLayoutJson(const Layout& layout) {
    std::ostringstream out;
    out << "{\n  \"version\": " << kLayoutFormatVersion << ",\n  ";
    WriteText(out, "volume", layout.VolumeName());
    out << ",\n  ";
    WriteText(out, "volumeSet", layout.VolumeSetName());
    if (!layout.MediaHint().empty()) {
        out << ",\n  ";
        WriteText(out, "media", layout.MediaHint());
    }
    out << ",\n  \"elements\": [\n";
    for (unsigned long e = 1; e <= layout.ElementCount(); ++e) {
        const ElementKind kind = layout.Kind(e);
        out << "    {\"id\": " << e << ", \"kind\": \"" << KindName(kind) << "\", ";
        WriteText(out, "name", layout.Name(e));
        if (kind != ElementKind::Directory || layout.Size(e) != 0)
            out << ", \"size\": " << layout.Size(e);
        if (kind != ElementKind::Directory || layout.Layer(e) != 0)
            out << ", \"layer\": " << (layout.Layer(e) == 0 ? 0 : 1);
        // Only the root's source is read: the files are read below it.
        if (e == Layout::kRoot) {
            out << ", ";
            WriteText(out, "source", layout.SourcePath(e));
        }
        if (kind == ElementKind::Directory) {
            out << ", \"children\": [";
            const std::vector<unsigned long> children = layout.Children(e);
            for (std::size_t i = 0; i < children.size(); ++i)
                out << (i == 0 ? "" : ", ") << children[i];
            out << "]";
        }
        out << "}" << (e < layout.ElementCount() ? "," : "") << "\n";
    }
    out << "  ],\n  \"dataBlocks\": [";
    const std::vector<unsigned long>& blocks = layout.DataBlocks();
    for (std::size_t i = 0; i < blocks.size(); ++i)
        out << (i == 0 ? "" : ",") << (i % 16 == 0 ? "\n    " : " ") << blocks[i];
    out << "\n  ]\n}\n";
    return out.str();
}

}  // namespace veklayout
