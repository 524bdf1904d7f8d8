// Renders the application's SVG icon as a square PNG of one size, at build time.
//   render_icon SVG SIZE OUTPUT.png

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_icon SVG SIZE OUTPUT.png\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
    if (pixbuf == nullptr || !gdk_pixbuf_save(pixbuf, argv[3], "png", &error, nullptr)) {
        std::fprintf(stderr, "render_icon: %s\n", error != nullptr ? error->message : "cannot render");
        return 1;
    }
    g_object_unref(pixbuf);
    return 0;
}
