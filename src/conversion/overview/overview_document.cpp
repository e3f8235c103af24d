/*
 * Turns a list of photos into KML text, building one element at a time, appending it to a buffer
 * and handing the buffer on when it is large enough. The photos are written in the order given:
 * timeOrder computes indices for a caller to arrange them by, and writeOverviewDocument does not
 * sort. A photo's index also determines its thumbnail's name, so the images in the archive must be
 * numbered by that same order.
 */
#include "conversion/overview/overview_document.h"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "conversion/kml/file_uri.h"
#include "conversion/kml/kml_file.h"
#include "conversion/kml/number_text.h"
#include "conversion/kml/xml_writer.h"
#include "conversion/utf8.h"

namespace fotokml {

namespace {

constexpr const char* kKmlNamespace = "http://www.opengis.net/kml/2.2";
constexpr const char* kPhotoStyle = "foto";
constexpr const char* kTrackStyle = "reiseweg";
// The name of the track, its folder and placemark; fixed on purpose.
constexpr const char* kTrackName = "Reiseweg";

XmlElement textElement(std::string name, std::string text) {
    return std::move(XmlElement(std::move(name)).text(std::move(text)));
}

// Pads with zeros on the left: 7 at width 2 is "07", and a longer number keeps all its digits. The
// value must not be negative, since the zeros would land before the minus sign.
std::string digits(std::int64_t value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

// Text for HTML's content and attribute values (HTML 5, 13.1.2.3): the XML writer escapes the
// markup once more for the description element.
std::string escapeHtml(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Needed because balloonOf puts escaped text inside attributes in double quotes.
            case '"':
                out += "&quot;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

// A path without a slash is returned whole.
std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// KML wants the longitude first, whereas the balloon text shows the latitude first.
std::string coordinatesOf(const Placemark& placemark) {
    return numberText(placemark.longitude) + "," + numberText(placemark.latitude) + ",0";
}

// KML's schema puts heading before Icon. Without a direction the element is left out, which is the
// form the shared style uses.
XmlElement iconStyle(const std::optional<double>& heading) {
    XmlElement icon("Icon");
    icon.element(textElement("href", kIconEntryName));
    XmlElement style("IconStyle");
    if (heading) {
        style.element(textElement("heading", numberText(*heading)));
    }
    style.element(std::move(icon));
    return style;
}

// The photo must have a capture time, which is read unchecked here; balloonOf tests for it before
// the call.
std::string captureText(const OverviewPhoto& photo) {
    const LocalDateTime& time = *photo.captureTime;
    std::string text = dateText(time) + ":" + digits(time.second(), 2);
    if (photo.utcOffset) {
        text += " (UTC" + *photo.utcOffset + ")";
    }
    return text;
}

// Builds the balloon's HTML; lines for a thumbnail and a capture time appear only where the photo
// has them. `index` must be the placemark's position, or the balloon shows another photo's image.
std::string balloonOf(const OverviewPhoto& photo, std::size_t index) {
    std::string html;
    if (photo.thumbnail) {
        html += "<img src=\"" + thumbnailEntryName(index) + "\" width=\"" +
                std::to_string(photo.thumbnail->width) + "\" height=\"" +
                std::to_string(photo.thumbnail->height) + "\" alt=\"" +
                escapeHtml(photo.placemark.name) + "\"><br>";
    }
    if (photo.captureTime) {
        html += "Aufgenommen: " + captureText(photo) + "<br>";
    }
    html += "Position: " + numberText(photo.placemark.latitude) + ", " +
            numberText(photo.placemark.longitude) + "<br>";
    // The link target comes from the path itself; printableText is applied to the visible name
    // alone.
    html += "<a href=\"" + escapeHtml(fileUri(photo.path)) + "\">" +
            escapeHtml(printableText(fileNameOf(photo.path))) + "</a>";
    return html;
}

// Adds the children in the order of KML's schema: name, description, TimeStamp, styleUrl, Style,
// then the geometry.
XmlElement placemarkOf(const OverviewPhoto& photo, std::size_t index) {
    XmlElement placemark("Placemark");
    placemark.element(textElement("name", photo.placemark.name))
        .element(textElement("description", balloonOf(photo, index)));
    if (photo.captureTime) {
        // A year that a timestamp cannot express costs the placemark its TimeStamp, but the
        // balloon still shows the time.
        if (const auto when = detail::timeStampText(*photo.captureTime, photo.utcOffset)) {
            XmlElement timeStamp("TimeStamp");
            timeStamp.element(textElement("when", *when));
            placemark.element(std::move(timeStamp));
        }
    }
    placemark.element(textElement("styleUrl", std::string("#") + kPhotoStyle));
    // An inline style takes precedence over the shared one, so a turned icon needs no shared style
    // of its own for each direction.
    if (photo.direction) {
        XmlElement style("Style");
        style.element(iconStyle(photo.direction));
        placemark.element(std::move(style));
    }
    XmlElement point("Point");
    point.element(textElement("coordinates", coordinatesOf(photo.placemark)));
    placemark.element(std::move(point));
    return placemark;
}

// Joins the positions of the photos with a capture time, in list order, so the line runs through
// time only if the list is sorted by time.
std::optional<XmlElement> trackOf(const std::vector<OverviewPhoto>& photos) {
    std::string coordinates;
    std::size_t count = 0;
    for (const OverviewPhoto& photo : photos) {
        if (photo.captureTime) {
            // Positions are separated by a space, so each but the first gets one in front.
            coordinates += (count++ == 0 ? "" : " ") + coordinatesOf(photo.placemark);
        }
    }
    // A LineString has two or more positions (OGC 07-147r2, 10.7.3.4).
    if (count < 2) {
        return std::nullopt;
    }
    XmlElement line("LineString");
    // With tessellate the line follows the terrain instead of cutting through it.
    line.element(textElement("tessellate", "1")).element(textElement("coordinates", coordinates));
    XmlElement placemark("Placemark");
    placemark.element(textElement("name", kTrackName))
        .element(textElement("styleUrl", std::string("#") + kTrackStyle))
        .element(std::move(line));
    XmlElement folder("Folder");
    folder.element(textElement("name", kTrackName)).element(std::move(placemark));
    return folder;
}

}  // namespace

// Sorts indices and leaves the photos where they are. For photos with no time, 10:00 and 09:00 the
// result is 2, 1, 0.
std::vector<std::size_t> timeOrder(const std::vector<OverviewPhoto>& photos) {
    const auto key = [](const OverviewPhoto& photo) {
        const LocalDateTime& t = *photo.captureTime;
        return std::make_tuple(t.year(), t.month(), t.day(), t.hour(), t.minute(), t.second());
    };
    std::vector<std::size_t> order(photos.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort has to be stable: photos with equal times compare as equal and keep their list
    // order that way.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const OverviewPhoto& a = photos[i];
        const OverviewPhoto& b = photos[j];
        // Also guards `key`, which reads the time unchecked. Two photos without a time are equal,
        // as the comparison is false both ways; if one has a time, it goes first.
        if (!a.captureTime || !b.captureTime) {
            return a.captureTime.has_value() && !b.captureTime.has_value();
        }
        return key(a) < key(b);
    });
    return order;
}

std::string thumbnailEntryName(std::size_t index) {
    // Names count from 1: index 0 gives 0001, and index 9999 gives 10000 with five digits.
    return "images/" + digits(static_cast<std::int64_t>(index + 1), 4) + ".jpg";
}

namespace detail {

std::optional<std::string> timeStampText(const LocalDateTime& time,
                                         const std::optional<std::string>& utcOffset) {
    // Checked before formatting, since the year must fill four digits and `digits` cannot pad a
    // negative one.
    if (time.year() < 1 || time.year() > 9999) {
        return std::nullopt;
    }
    return digits(time.year(), 4) + "-" + digits(time.month(), 2) + "-" + digits(time.day(), 2) +
           "T" + digits(time.hour(), 2) + ":" + digits(time.minute(), 2) + ":" +
           digits(time.second(), 2) + utcOffset.value_or("");
}

}  // namespace detail

void writeOverviewDocument(const std::string& name, const std::vector<OverviewPhoto>& photos,
                           bool track, const std::function<void(std::string_view)>& write) {
    XmlElement photoStyle("Style");
    photoStyle.attribute("id", kPhotoStyle).element(iconStyle(std::nullopt));
    XmlElement lineStyle("LineStyle");
    // KML writes colours as alpha, blue, green, red: this is opaque magenta, like the icon's ring.
    lineStyle.element(textElement("color", "ffff00ff")).element(textElement("width", "3"));
    XmlElement trackStyle("Style");
    trackStyle.attribute("id", kTrackStyle).element(std::move(lineStyle));

    // The kml root and its Document by hand, their children as XmlElement writes them: the same
    // layout as one tree's, one placemark in memory at a time.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"";
    out += detail::escapeAttribute(kKmlNamespace);
    out += "\">\n  <Document>";
    // Appends one child of Document, indented by four spaces to match level 2. The size is tested
    // after the child is complete, so a piece can exceed kDocumentPiece by nearly one element. The
    // buffer is cleared after `write` returns, so the receiver must use or copy the text during
    // the call.
    const auto child = [&out, &write](const XmlElement& element) {
        out += "\n    ";
        element.appendTo(out, 2);
        if (out.size() >= kDocumentPiece) {
            write(out);
            out.clear();
        }
    };
    child(textElement("name", name));
    child(photoStyle);
    if (track) {
        child(trackStyle);
    }
    for (std::size_t i = 0; i < photos.size(); ++i) {
        child(placemarkOf(photos[i], i));
    }
    // The track comes last; with fewer than two timed photos the folder is absent, though its
    // style has been written.
    if (track) {
        if (const std::optional<XmlElement> folder = trackOf(photos)) {
            child(*folder);
        }
    }
    out += "\n  </Document>\n</kml>";
    // Hands on the remainder whatever its size, so `write` is called at least once, and the last
    // piece holds the closing tags.
    write(out);
}

}  // namespace fotokml
