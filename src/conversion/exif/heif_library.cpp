/*
 * Fills a table of libheif function pointers and hands it out through heifLibrary(). With
 * FOTOKML_LIBHEIF_FILE defined, load() opens that library and looks up the functions by name;
 * otherwise it takes the addresses of the linked ones. Either way it returns a Loaded, whose
 * failure text decides between table and exception.
 */
#include "conversion/exif/heif_library.h"

#if defined(FOTOKML_LIBHEIF_FILE)
#include <dlfcn.h>
#endif

#include <string>

#include "conversion/exif/errors.h"

namespace fotokml {

namespace {

struct Loaded {
    HeifLibrary calls{};
    std::string failure;
};

#if defined(FOTOKML_LIBHEIF_FILE)

template <typename Call>
bool find(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(::dlsym(library, name));
    return call != nullptr;
}

Loaded load() {
    Loaded loaded;
    // Never unloaded: its calls are used until the process ends.
    void* library = ::dlopen(FOTOKML_LIBHEIF_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = ::dlerror();
        // dlerror() may return null; the file name then keeps failure from staying empty, which
        // would pass for success.
        loaded.failure = reason != nullptr ? reason : FOTOKML_LIBHEIF_FILE;
        return loaded;
    }
    HeifLibrary& c = loaded.calls;
    // The chain stops at the first missing symbol, so dlerror() below describes that one. Later
    // pointers stay null, but heifLibrary() throws before handing them out.
    if (!find(library, "heif_check_filetype", c.checkFiletype) ||
        !find(library, "heif_context_alloc", c.contextAlloc) ||
        !find(library, "heif_context_free", c.contextFree) ||
        !find(library, "heif_context_read_from_reader", c.contextReadFromReader) ||
        !find(library, "heif_context_get_primary_image_handle", c.contextGetPrimaryImageHandle) ||
        !find(library, "heif_image_handle_release", c.imageHandleRelease) ||
        !find(library, "heif_image_handle_get_list_of_metadata_block_IDs",
              c.imageHandleGetMetadataIds) ||
        !find(library, "heif_image_handle_get_metadata_size", c.imageHandleGetMetadataSize) ||
        !find(library, "heif_image_handle_get_metadata", c.imageHandleGetMetadata)) {
        const char* reason = ::dlerror();
        loaded.failure = reason != nullptr ? reason : FOTOKML_LIBHEIF_FILE;
    }
    return loaded;
}

#else

Loaded load() {
    // Filled by position, so the order must follow the fields of HeifLibrary.
    return {{&heif_check_filetype, &heif_context_alloc, &heif_context_free,
             &heif_context_read_from_reader, &heif_context_get_primary_image_handle,
             &heif_image_handle_release, &heif_image_handle_get_list_of_metadata_block_IDs,
             &heif_image_handle_get_metadata_size, &heif_image_handle_get_metadata},
            {}};
}

#endif

}  // namespace

const HeifLibrary& heifLibrary() {
    // Concurrent first callers wait for one load(). A failure is kept too: later calls throw the
    // same text without another attempt.
    static const Loaded loaded = load();
    if (!loaded.failure.empty()) {
        throw ExifDataError("Die HEIF-Bibliothek kann nicht geladen werden: " + loaded.failure);
    }
    return loaded.calls;
}

}  // namespace fotokml
