/*
 * Reads a KMZ archive back into memory and turns KML text into plain structs, so that tests can
 * compare values instead of bytes. An archive goes through readKmz, findEntry picks one file from
 * the result by name, and that file's content can be passed to parseKml. The functions share no
 * state. Both readers report bad input by throwing std::runtime_error, never by a partial result,
 * whereas a name that is not found gives a null pointer.
 */
#pragma once

#include <zip.h>

#include <QString>
#include <QXmlStreamReader>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fotokml::testing {

// One file of a ZIP archive as libzip reads it.
struct KmzEntry {
    std::string name;
    bool deflated = false;
    std::string content;
};

// The files of the ZIP archive at `path`, in the archive's order.
inline std::vector<KmzEntry> readKmz(const std::filesystem::path& path) {
    int error = 0;
    // ZIP_CHECKCONS adds libzip's stricter consistency checks, so an archive with contradictory
    // headers fails here rather than being read leniently.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot open archive " + path.string());
    }
    std::vector<KmzEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t info;
        zip_stat_init(&info);
        zip_file_t* file = nullptr;
        // The entry is opened only if its stat succeeded. No destructor closes the archive, so
        // each throw below has to discard it first.
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info) != 0 ||
            (file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) == nullptr) {
            zip_discard(archive);
            throw std::runtime_error("cannot read entry of " + path.string());
        }
        // The name belongs to libzip; copying it into the entry keeps it valid after the archive
        // is discarded.
        KmzEntry entry{info.name, info.comp_method == ZIP_CM_DEFLATE, {}};
        entry.content.resize(static_cast<std::size_t>(info.size));
        const zip_int64_t read = zip_fread(file, entry.content.data(), info.size);
        zip_fclose(file);
        if (read != static_cast<zip_int64_t>(info.size)) {
            zip_discard(archive);
            throw std::runtime_error("short entry in " + path.string());
        }
        entries.push_back(std::move(entry));
    }
    zip_discard(archive);
    return entries;
}

// The first match wins. The pointer refers into `entries`, so it must not outlive that vector or a
// change to it.
inline const KmzEntry* findEntry(const std::vector<KmzEntry>& entries, const std::string& name) {
    for (const KmzEntry& entry : entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// What a KML placemark says, read by a real XML parser: the texts of its elements.
struct KmlPlacemark {
    std::string name;
    std::string description;
    // Stays empty when the element is missing and also when it holds no text, since only character
    // data sets it.
    std::optional<std::string> when;
    std::string styleUrl;
    std::optional<std::string> heading;
    std::string coordinates;  // of its Point or LineString
    bool isLine = false;
    std::string folder;  // the name of the Folder around it, if any
};

struct KmlContent {
    std::string documentName;
    std::vector<KmlPlacemark> placemarks;  // in document order
    std::vector<std::string> styleIds;
    std::vector<std::string> iconHrefs;
};

inline KmlContent parseKml(const std::string& text) {
    KmlContent content;
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    // The open elements from the root down to the current one; the last is the element that text
    // belongs to.
    std::vector<QString> path;
    std::optional<KmlPlacemark> placemark;
    std::string folder;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = xml.name().toString();
            const QString parent = path.empty() ? QString() : path.back();
            path.push_back(name);
            if (name == "Placemark") {
                placemark = KmlPlacemark{};
                // Takes the folder name read so far, so a Folder's name has to precede its
                // placemarks.
                placemark->folder = folder;
            } else if (name == "Style" && xml.attributes().hasAttribute("id")) {
                content.styleIds.push_back(xml.attributes().value("id").toString().toStdString());
            } else if (name == "LineString" && placemark) {
                placemark->isLine = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (path.back() == "Placemark" && placemark) {
                content.placemarks.push_back(*placemark);
                placemark.reset();
            } else if (path.back() == "Folder") {
                folder.clear();
            }
            path.pop_back();
        } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace() && !path.empty()) {
            const std::string value = xml.text().toString().toStdString();
            const QString& element = path.back();
            // Tells apart the names of different elements: with kml, Document, Folder, name open,
            // the parent is Folder, so the text names the folder and not the document.
            const QString parent = path.size() > 1 ? path[path.size() - 2] : QString();
            if (element == "href") {
                content.iconHrefs.push_back(value);
            }
            if (placemark) {
                if (element == "name" && parent == "Placemark") {
                    // Appended, because the parser may deliver one element's text in several
                    // pieces, for example around a CDATA section.
                    placemark->name += value;
                } else if (element == "description") {
                    placemark->description += value;
                } else if (element == "when") {
                    placemark->when = placemark->when.value_or("") + value;
                } else if (element == "styleUrl") {
                    placemark->styleUrl += value;
                } else if (element == "heading") {
                    placemark->heading = value;
                } else if (element == "coordinates") {
                    placemark->coordinates += value;
                }
            } else if (element == "name" && parent == "Document") {
                content.documentName += value;
            } else if (element == "name" && parent == "Folder") {
                folder += value;
            }
        }
    }
    // atEnd() is also true after a parse error, so only this check separates a complete document
    // from one that broke off.
    if (xml.hasError()) {
        throw std::runtime_error("not well-formed: " + xml.errorString().toStdString());
    }
    return content;
}

}  // namespace fotokml::testing
