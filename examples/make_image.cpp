// make_image FOLDER IMAGE: lays FOLDER out as a disc made to its size, builds
// it into IMAGE.parts (udfs.bin and udfs.map) and exports it as the flat
// image IMAGE, replacing an older one.
#include <vekudfs/disc.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_image FOLDER IMAGE\n";
        return 2;
    }
    const std::string folder = argv[1], image = argv[2], parts = image + ".parts";
    try {
        vekudfs::LayoutOptions layoutOptions;
        layoutOptions.medium = vekudfs::kFitMedium;
        vekudfs::DiscLayout layout = vekudfs::DiscLayout::FromFolder(folder, layoutOptions);

        vekudfs::BuildOptions buildOptions;
        buildOptions.outputFolder = parts;
        buildOptions.warning = [](const std::string& text) { std::cerr << "make_image: warning: " << text << "\n"; };
        const vekudfs::BuildResult built = vekudfs::BuildDisc(layout, buildOptions);

        vekudfs::ExportOptions exportOptions;
        exportOptions.force = true;
        vekudfs::ExportDisc(parts, image, exportOptions);
        std::cout << image << ": " << built.files << " files in " << built.folders << " folders, "
                  << vekudfs::FormatBytes(built.exportedBytes) << "\n";
        return 0;
    } catch (const vekudfs::Error& error) {
        for (const std::string& message : error.Messages())
            std::cerr << "make_image: error: " << message << "\n";
        return error.ExitStatus();
    }
}
