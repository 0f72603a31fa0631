// libFuzzer target for the layout file reader. Every input must end in a
// layout or a LayoutError with a message: any other exception, an empty
// message, a crash, a leak or a hang is a fault. What the reader accepts must
// also survive the writer and the layer planning unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "layout/folder_layout.h"
#include "layout/layout_json.h"

using veklayout::AssignLayers;
using veklayout::CheckLayers;
using veklayout::FileSystemRoomNeeded;
using veklayout::Layout;
using veklayout::LayoutError;
using veklayout::ReadLayoutJson;
using veklayout::SectorsNeeded;
using veklayout::WriteLayoutJson;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Layout layout;
    try {
        layout = ReadLayoutJson(text);
    } catch (const LayoutError& refused) {
        // A refusal the user cannot read is a fault too: it must say what is wrong.
        if (refused.Message().empty())
            std::abort();
        return 0;
    }
    // Written again and read back, an accepted layout comes back the same.
    try {
        if (!(ReadLayoutJson(WriteLayoutJson(layout)) == layout))
            std::abort();
    } catch (const LayoutError&) {
        std::abort();
    }
    // The measures the tool takes of an accepted layout.
    (void)FileSystemRoomNeeded(layout);
    (void)SectorsNeeded(layout, false);
    (void)CheckLayers(layout, 2086912, 2086912);
    Layout copy = layout;
    (void)AssignLayers(copy, 2295104, 0);
    return 0;
}
