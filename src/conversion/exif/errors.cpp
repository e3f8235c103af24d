/*
 * Turns the error codes of exiv2 and libheif into German sentences for the reader's failures. Each
 * library has a constant table of code and text, and both public functions hand theirs to one
 * shared search. A code without an entry falls back to the library's own English message, passed
 * through printableText. The callers put the resulting string into an ExifDataError.
 */
#include "conversion/exif/errors.h"

#include <libheif/heif.h>

#include <exiv2/error.hpp>

#include <span>

#include "conversion/files/file_error.h"
#include "conversion/processed_file.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace {

struct Reason {
    // A plain int, so that one table type and one search serve both libraries' enumerations.
    int code;
    const char* text;
};

// ErrorCode may be a scoped enum, which does not convert to int by itself; constexpr keeps the
// table below a compile-time constant.
constexpr int code(Exiv2::ErrorCode value) {
    return static_cast<int>(value);
}

constexpr const char* kDamaged = "Die Exif-Daten sind beschädigt";

// The codes that exiv2's Exif decoder and its PNG reader throw (exiv2 0.27 and 0.28 alike).
constexpr Reason kExiv2Reasons[] = {
    {code(Exiv2::ErrorCode::kerNotAnImage),
     "Die Exif-Daten beginnen nicht mit einem gültigen TIFF-Kopf"},
    {code(Exiv2::ErrorCode::kerFileContainsUnknownImageType), "Unbekannte Art von Bilddatei"},
    {code(Exiv2::ErrorCode::kerMemoryContainsUnknownImageType), "Unbekannte Art von Bilddatei"},
    {code(Exiv2::ErrorCode::kerFailedToReadImageData), kDamaged},
    {code(Exiv2::ErrorCode::kerInputDataReadFailed), "Die Daten enden vorzeitig"},
    {code(Exiv2::ErrorCode::kerNoImageInInputData), "Die Datei enthält kein Bild"},
    {code(Exiv2::ErrorCode::kerCorruptedMetadata), kDamaged},
    {code(Exiv2::ErrorCode::kerOffsetOutOfRange),
     "Ein Verweis in den Exif-Daten zeigt aus ihnen hinaus"},
    {code(Exiv2::ErrorCode::kerArithmeticOverflow),
     "Die Exif-Daten enthalten unmögliche Größenangaben"},
    {code(Exiv2::ErrorCode::kerTiffDirectoryTooLarge), "Ein Exif-Verzeichnis ist zu groß"},
    {code(Exiv2::ErrorCode::kerTooManyTiffDirectoryEntries),
     "Ein Exif-Verzeichnis hat zu viele Einträge"},
    {code(Exiv2::ErrorCode::kerInvalidTypeValue),
     "Die Exif-Daten enthalten einen ungültigen Feldtyp"},
    {code(Exiv2::ErrorCode::kerValueTooLarge), "Ein Wert in den Exif-Daten ist zu groß"},
    {code(Exiv2::ErrorCode::kerDataAreaValueTooLarge), "Ein Wert in den Exif-Daten ist zu groß"},
    {code(Exiv2::ErrorCode::kerUnsupportedDataAreaOffsetType),
     "Die Exif-Daten enthalten einen nicht unterstützten Verweis"},
    {code(Exiv2::ErrorCode::kerMallocFailed), kOutOfMemoryReason},
    {code(Exiv2::ErrorCode::kerInvalidMalloc), "Die Exif-Daten verlangen unmöglich viel Speicher"},
};

// Only the main error code is matched, not libheif's subcode. heif_error_Ok needs no entry,
// because check() in heif_block.cpp asks for a reason only after a failure.
constexpr Reason kHeifReasons[] = {
    {heif_error_Invalid_input, "Die Struktur der HEIF-Datei ist beschädigt"},
    {heif_error_Unsupported_feature, "Die HEIF-Datei nutzt eine nicht unterstützte Eigenschaft"},
    {heif_error_Memory_allocation_error, kOutOfMemoryReason},
    {heif_error_Unsupported_filetype, "Unbekannte Art von HEIF-Datei"},
};

// The first match wins, so a second entry for the same code would have no effect.
std::string lookUp(std::span<const Reason> table, int code, std::string_view english) {
    for (const Reason& reason : table) {
        if (reason.code == code) {
            return reason.text;
        }
    }
    // Text that comes from the file may stand in the library's message.
    return printableText(english);
}

}  // namespace

// decoding.cpp passes code 0 for standard library exceptions; the table has no entry for it, so
// their what() text is shown.
std::string exiv2FailureReason(int code, std::string_view english) {
    return lookUp(kExiv2Reasons, code, english);
}

std::string heifFailureReason(int code, std::string_view english) {
    return lookUp(kHeifReasons, code, english);
}

}  // namespace fotokml
