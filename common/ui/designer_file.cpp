#include "common/ui/designer_file.h"

#include <QByteArray>
#include <QResource>
#include <QXmlStreamReader>
#include <cstdlib>
#include <stdexcept>

namespace ui::designer {

namespace {

// Walks the elements of a Designer file that say something about its widgets: <widget> and
// the <layout> and <item> elements that hold them; everything else is skipped whole.
class Reader {
  public:
    Reader(std::string_view text, File& out)
        : xml_(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()))),
          out_(out) {}

    void document() {
        if (!xml_.readNextStartElement()) return;
        if (xml_.name() != u"ui") {
            const std::string root = xml_.name().toString().toStdString();
            xml_.skipCurrentElement();
            if (!xml_.hasError())
                out_.error = "not a Designer file: the root element is <" + root + ">";
            return;
        }
        children("", nullptr);
    }

    // Why the file could not be read, or nothing.
    std::string error() const {
        if (!xml_.hasError()) return {};
        return "line " + std::to_string(xml_.lineNumber()) + ", column " +
               std::to_string(xml_.columnNumber()) + ": " + xml_.errorString().toStdString();
    }

  private:
    std::string attribute(const char* name) const {
        return xml_.attributes().value(QLatin1String(name)).toString().toStdString();
    }
    // The text of the current element, that of its child elements left out.
    std::string text() {
        return xml_.readElementText(QXmlStreamReader::SkipChildElements).toStdString();
    }
    static bool isValue(QStringView name) {
        return name == u"number" || name == u"double" || name == u"string" || name == u"bool" ||
               name == u"enum" || name == u"cstring";
    }

    // The children of the current element up to its end; widgets among them are enclosed by
    // `enclosing`. With `item`, the element is an item of a combo box or list widget, whose
    // text and value properties are read into it.
    void children(const std::string& enclosing, Item* item) {
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"widget")
                widget(enclosing);
            else if (xml_.name() == u"layout" || xml_.name() == u"item")
                children(enclosing, nullptr);
            else if (item && xml_.name() == u"property")
                itemProperty(*item);
            else
                xml_.skipCurrentElement();
        }
    }

    void widget(const std::string& enclosing) {
        Widget w;
        w.className = attribute("class");
        w.parent = enclosing;
        const std::string name = attribute("name");
        const std::string inner = name.empty() ? enclosing : name;
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"property") {
                property(w);
            } else if (xml_.name() == u"item") {
                Item item;
                children(inner, &item);
                w.items.push_back(std::move(item));
            } else if (xml_.name() == u"widget") {
                widget(inner);
            } else if (xml_.name() == u"layout") {
                children(inner, nullptr);
            } else {
                xml_.skipCurrentElement();
            }
        }
        if (!name.empty()) out_.widgets[name] = std::move(w);
    }

    // <property name="..."><number>7</number></property>: simple values only.
    void property(Widget& w) {
        const std::string name = attribute("name");
        while (xml_.readNextStartElement()) {
            if (isValue(xml_.name()))
                w.properties[name] = text();
            else
                xml_.skipCurrentElement();
        }
    }

    // An item's "text" or "value" property: the text of its first element.
    void itemProperty(Item& item) {
        const std::string name = attribute("name");
        bool first = true;
        while (xml_.readNextStartElement()) {
            if (!first) {
                xml_.skipCurrentElement();
                continue;
            }
            first = false;
            const std::string value = text();
            if (name == "text")
                item.text = value;
            else if (name == "value")
                item.value = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        }
    }

    QXmlStreamReader xml_;
    File& out_;
};

}  // namespace

File read(std::string_view xml) {
    File out;
    Reader reader(xml, out);
    reader.document();
    if (std::string error = reader.error(); !error.empty()) {
        out.widgets.clear();
        out.error = std::move(error);
    }
    return out;
}

}  // namespace ui::designer

namespace ui {

std::string_view panelFile(const char* name) {
    const QResource file(QStringLiteral(":/panels/") + QLatin1String(name));
    // Stored as it is (qorvent_panel_file), so the text is the program's own memory.
    if (!file.isValid() || file.compressionAlgorithm() != QResource::NoCompression)
        throw std::logic_error(std::string("the panel file ") + name +
                               " is not built into this program as it is");
    return {reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.size())};
}

}  // namespace ui
