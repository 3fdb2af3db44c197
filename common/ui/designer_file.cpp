#include "ui/designer_file.h"

#include <cstdlib>
#include <memory>

namespace ui::designer {

namespace {

// A Designer file is plain XML: elements, attributes, text and the five entities, with a
// declaration and comments. That much is read here; nothing else is needed.
struct Node {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<Node>> children;

    std::string attribute(const std::string& n) const {
        auto it = attributes.find(n);
        return it == attributes.end() ? std::string() : it->second;
    }
};

void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::unique_ptr<Node> document(std::string& error) {
        skipMisc();
        auto root = element();
        if (!root && error_.empty()) error_ = "no root element";
        error = error_;
        return error_.empty() ? std::move(root) : nullptr;
    }

  private:
    bool fail(const std::string& what) {
        if (error_.empty()) error_ = what + " at byte " + std::to_string(pos_);
        return false;
    }
    bool starts(std::string_view t) const { return s_.substr(pos_, t.size()) == t; }
    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool skipPast(std::string_view end) {
        size_t at = s_.find(end, pos_);
        if (at == std::string_view::npos) return fail("unterminated markup");
        pos_ = at + end.size();
        return true;
    }
    // Declarations, processing instructions, comments and blanks between elements.
    void skipMisc() {
        for (;;) {
            skipSpace();
            if (starts("<?")) {
                if (!skipPast("?>")) return;
            } else if (starts("<!--")) {
                if (!skipPast("-->")) return;
            } else if (starts("<!")) {
                if (!skipPast(">")) return;
            } else {
                return;
            }
        }
    }
    std::string nameToken() {
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != '\t' && s_[pos_] != '\n' &&
               s_[pos_] != '\r' && s_[pos_] != '>' && s_[pos_] != '/' && s_[pos_] != '=')
            ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }
    std::string decode(std::string_view raw) {
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            size_t semi = raw.find(';', i);
            if (semi == std::string_view::npos) {
                out += raw[i];
                continue;
            }
            std::string_view ent = raw.substr(i + 1, semi - i - 1);
            if (ent == "lt")
                out += '<';
            else if (ent == "gt")
                out += '>';
            else if (ent == "amp")
                out += '&';
            else if (ent == "quot")
                out += '"';
            else if (ent == "apos")
                out += '\'';
            else if (!ent.empty() && ent[0] == '#') {
                std::string digits(ent.substr(1));
                bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
                appendUtf8(out,
                           std::strtoul(digits.c_str() + (hex ? 1 : 0), nullptr, hex ? 16 : 10));
            } else {
                out.append(raw.substr(i, semi - i + 1));
            }
            i = semi;
        }
        return out;
    }

    std::unique_ptr<Node> element() {
        if (!starts("<")) {
            fail("expected an element");
            return nullptr;
        }
        ++pos_;
        auto node = std::make_unique<Node>();
        node->name = nameToken();
        if (node->name.empty()) {
            fail("element without a name");
            return nullptr;
        }
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size()) {
                fail("unterminated element <" + node->name + ">");
                return nullptr;
            }
            if (starts("/>")) {
                pos_ += 2;
                return node;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            std::string key = nameToken();
            skipSpace();
            if (key.empty() || pos_ >= s_.size() || s_[pos_] != '=') {
                fail("bad attribute in <" + node->name + ">");
                return nullptr;
            }
            ++pos_;
            skipSpace();
            if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
                fail("unquoted attribute in <" + node->name + ">");
                return nullptr;
            }
            const char quote = s_[pos_++];
            size_t end = s_.find(quote, pos_);
            if (end == std::string_view::npos) {
                fail("unterminated attribute");
                return nullptr;
            }
            node->attributes[key] = decode(s_.substr(pos_, end - pos_));
            pos_ = end + 1;
        }
        // Content: text, comments, CDATA and child elements, up to the end tag.
        for (;;) {
            if (pos_ >= s_.size()) {
                fail("no end tag for <" + node->name + ">");
                return nullptr;
            }
            if (starts("</")) {
                pos_ += 2;
                std::string end = nameToken();
                skipSpace();
                if (end != node->name || pos_ >= s_.size() || s_[pos_] != '>') {
                    fail("mismatched end tag </" + end + "> for <" + node->name + ">");
                    return nullptr;
                }
                ++pos_;
                return node;
            }
            if (starts("<!--")) {
                if (!skipPast("-->")) return nullptr;
            } else if (starts("<![CDATA[")) {
                size_t start = pos_ + 9;
                if (!skipPast("]]>")) return nullptr;
                node->text.append(s_.substr(start, pos_ - 3 - start));
            } else if (starts("<")) {
                auto c = element();
                if (!c) return nullptr;
                node->children.push_back(std::move(c));
            } else {
                size_t end = s_.find('<', pos_);
                if (end == std::string_view::npos) end = s_.size();
                node->text += decode(s_.substr(pos_, end - pos_));
                pos_ = end;
            }
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
    std::string error_;
};

void collect(const Node& n, const std::string& enclosing, File& out);

void collectWidget(const Node& n, const std::string& enclosing, File& out) {
    Widget w;
    w.className = n.attribute("class");
    w.parent = enclosing;
    const std::string name = n.attribute("name");
    for (const auto& c : n.children) {
        if (c->name == "property") {
            for (const auto& v : c->children)
                if (v->name == "number" || v->name == "double" || v->name == "string" ||
                    v->name == "bool" || v->name == "enum" || v->name == "cstring")
                    w.properties[c->attribute("name")] = v->text;
        } else if (c->name == "item") {
            Item item;
            for (const auto& p : c->children) {
                if (p->name != "property" || p->children.empty()) continue;
                const Node& v = *p->children.front();
                if (p->attribute("name") == "text")
                    item.text = v.text;
                else if (p->attribute("name") == "value")
                    item.value = static_cast<int>(std::strtol(v.text.c_str(), nullptr, 10));
            }
            w.items.push_back(std::move(item));
        }
    }
    if (!name.empty()) out.widgets[name] = std::move(w);
    collect(n, name.empty() ? enclosing : name, out);
}

void collect(const Node& n, const std::string& enclosing, File& out) {
    for (const auto& c : n.children) {
        if (c->name == "widget")
            collectWidget(*c, enclosing, out);
        else if (c->name == "layout" || c->name == "item")
            collect(*c, enclosing, out);
    }
}

}  // namespace

File read(std::string_view xml) {
    File out;
    Parser parser(xml);
    std::unique_ptr<Node> root = parser.document(out.error);
    if (!root) return out;
    if (root->name != "ui") {
        out.error = "not a Designer file: the root element is <" + root->name + ">";
        return out;
    }
    collect(*root, "", out);
    return out;
}

}  // namespace ui::designer
