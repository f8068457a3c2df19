/*
 * Registers the blp2png command: a BLP file goes through the loader to an image, and the image to
 * a PNG file. A null image or a failed write ends the callback with exit code 1, and the size is
 * printed only once the write has succeeded.
 */
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "png/png_writer.h"
#include "texture/blp_loader.h"

#include <iostream>

using namespace godot;

namespace ironquay::cli {

void add_blp2png_command(CLI::App &app, CommandResult &result) {
    CLI::App *cmd = app.add_subcommand("blp2png", "Decode a BLP texture and write it as PNG");
    // Shared strings outlive this function, since the parser fills them and runs the callback
    // after it has returned.
    auto in = std::make_shared<std::string>(), out = std::make_shared<std::string>();
    cmd->add_option("IN", *in, "BLP file")->required();
    cmd->add_option("OUT", *out, "PNG file to write")->required();
    cmd->callback([in, out, &result]() {
        Ref<BLPLoader> loader;
        loader.instantiate();
        Ref<Image> image = loader->load_image(engine_string(*in));
        flush_messages();
        if (image.is_null()) {
            report_failure("blp2png", "not a readable BLP texture: " + *in);
            result.exit_code = 1;
            return;
        }
        std::string error;
        if (!png::write_png(*out, image, error)) {
            report_failure("blp2png", error);
            result.exit_code = 1;
            return;
        }
        std::cout << *out << ": " << image->get_width() << "x" << image->get_height() << " RGBA\n";
    });
}

} // namespace ironquay::cli
