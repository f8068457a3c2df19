// The class reference compiled into the engine library (doc_classes/, one XML file per class) against what
// the extension registers: every class and bound method documented, with its arguments and return type as
// bound, and nothing documented that is not bound. A failure names the class and method.
#include "common/engine.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <host/host.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// Declared by hand with C linkage so that the unmangled name links to the extension's entry point;
// the test passes its address to host::load_extension.
extern "C" GDExtensionBool ironquay_init(GDExtensionInterfaceGetProcAddress, GDExtensionClassLibraryPtr,
                                         GDExtensionInitialization *);

using namespace godot;
namespace fs = std::filesystem;

namespace {

struct DocParam {
    std::string name, type;
};

// The return type starts as "void" because a method whose documentation has no return element
// leaves it untouched, and type_name gives the same word for a bound method that returns nothing.
struct DocMethod {
    std::string return_type = "void";
    // A skipped index leaves an entry with an empty name and type, which the comparison with the
    // bound argument then reports.
    std::vector<DocParam> params; // by index
    std::string description;
    std::string qualifiers;
};

struct DocClass {
    std::string name, inherits, brief, description;
    std::map<std::string, DocMethod> methods;
    // The map sorts names and merges repeats, so this list keeps the file's own sequence for the
    // check that each documented name is bound.
    std::vector<std::string> order; // as the file lists them
    std::string error;              // the parser's, if it refused the file
};

// Collects the parts of a class file the check needs; text is gathered for the element being read.
struct Reader {
    // The two pointers below point into this object: text at one of its strings, method at a map
    // entry. Later insertions into a std::map don't move existing entries, so method stays valid,
    // but copying the Reader halfway through a parse would leave the copy pointing into the
    // original.
    DocClass doc;
    std::vector<std::string> open;
    std::string *text = nullptr;
    DocMethod *method = nullptr;

    // Expat passes attributes as a null-terminated array of alternating names and values, hence
    // the step of two. An absent attribute gives an empty string, so a method without qualifiers
    // reads as not const.
    static std::string attribute(const char **attributes, const char *name) {
        for (int i = 0; attributes[i]; i += 2)
            if (std::string(attributes[i]) == name) return attributes[i + 1];
        return {};
    }

    void start(const std::string &element, const char **attributes) {
        // Taken before the push, so this is the enclosing element and not the element itself; the
        // document's root has an empty parent.
        const std::string parent = open.empty() ? "" : open.back();
        open.push_back(element);
        if (element == "class") {
            doc.name = attribute(attributes, "name");
            doc.inherits = attribute(attributes, "inherits");
        } else if (element == "brief_description" && parent == "class") {
            text = &doc.brief;
        } else if (element == "description" && parent == "class") {
            // The parent test separates the class's description from a method's, which has the
            // same element name but sits inside a method and is caught by the last branch.
            text = &doc.description;
        } else if (element == "method" && parent == "methods") {
            const std::string name = attribute(attributes, "name");
            doc.order.push_back(name);
            method = &doc.methods[name];
            method->qualifiers = attribute(attributes, "qualifiers");
        } else if (method && element == "return") {
            method->return_type = attribute(attributes, "type");
        } else if (method && element == "param") {
            const size_t index = std::stoul(attribute(attributes, "index"));
            // Params are placed by their index attribute, not by position in the file: if index 2
            // came first, the vector would grow to three entries, the first two blank until their
            // own elements arrive.
            if (method->params.size() <= index) method->params.resize(index + 1);
            method->params[index] = {attribute(attributes, "name"), attribute(attributes, "type")};
        } else if (method && element == "description") {
            text = &method->description;
        }
    }

    void end(const std::string &element) {
        open.pop_back();
        // Clearing the target stops the whitespace between elements from being appended to the
        // last description; clearing method likewise keeps later elements from being taken for
        // parts of a finished method.
        if (element == "description" || element == "brief_description") text = nullptr;
        if (element == "method") method = nullptr;
    }
};

DocClass read_doc(const fs::path &path) {
    // A file that can't be opened yields an empty string, which expat rejects for having no
    // element, so that case also ends up in the error field.
    std::ifstream in(path, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader reader;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &reader);
    // The lambdas capture nothing, so they convert to the plain function pointers expat takes; the
    // Reader reaches them through the user data set above.
    XML_SetElementHandler(
        parser,
        [](void *r, const XML_Char *name, const XML_Char **attributes) {
            static_cast<Reader *>(r)->start(name, attributes);
        },
        [](void *r, const XML_Char *name) { static_cast<Reader *>(r)->end(name); });
    // Expat may deliver one run of text in several pieces, for example around line breaks or
    // entities, so the handler appends and never assigns. The pieces are not null-terminated; the
    // length is needed.
    XML_SetCharacterDataHandler(parser, [](void *r, const XML_Char *s, int length) {
        Reader *reader = static_cast<Reader *>(r);
        if (reader->text) reader->text->append(s, size_t(length));
    });
    // The final argument marks this as the whole document, so an unclosed element is an error and
    // not a wait for more input. The message and line number have to be read before the parser is
    // freed.
    if (XML_Parse(parser, xml.data(), int(xml.size()), 1) == XML_STATUS_ERROR) {
        reader.doc.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                           std::to_string(XML_GetCurrentLineNumber(parser));
    }
    XML_ParserFree(parser);
    return reader.doc;
}

bool blank(const std::string &text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The type name the class reference gives a bound value.
std::string type_name(Variant::Type type, const std::string &class_name) {
    // A type outside this list becomes text such as "Variant type 5", which fails the comparison
    // and shows the number, so binding a new kind of value means adding a case here.
    switch (type) {
    case Variant::NIL: return "void";
    case Variant::BOOL: return "bool";
    case Variant::INT: return "int";
    case Variant::FLOAT: return "float";
    case Variant::STRING: return "String";
    case Variant::OBJECT: return class_name;
    case Variant::DICTIONARY: return "Dictionary";
    case Variant::ARRAY: return "Array";
    case Variant::PACKED_BYTE_ARRAY: return "PackedByteArray";
    case Variant::PACKED_STRING_ARRAY: return "PackedStringArray";
    default: return "Variant type " + std::to_string(int(type));
    }
}

TEST(ClassReference, EveryBoundMethodIsDocumentedAsBound) {
    // Unloading first makes the registration below start afresh, whatever an earlier test in the
    // same process left loaded.
    host::unload_extension();
    ASSERT_TRUE(host::load_extension(ironquay_init));
    const fs::path dir = IRONQUAY_DOC_CLASSES;
    size_t files = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        files += entry.path().extension() == ".xml";
    const std::vector<host::ClassInfo> classes = host::registered_classes();
    // The loop below goes from classes to files and would pass over a file whose class is not
    // registered; the count catches it, as 11 files for 10 classes fail here.
    EXPECT_EQ(files, classes.size()) << "one file per registered class in " << dir.string();
    for (const host::ClassInfo &c : classes) {
        const fs::path path = dir / (c.name + ".xml");
        if (!fs::exists(path)) {
            ADD_FAILURE() << c.name << ": no class reference " << path.string();
            // Carrying on after a recorded failure lets one run report the gaps of several
            // classes.
            continue;
        }
        const DocClass doc = read_doc(path);
        if (!doc.error.empty()) {
            ADD_FAILURE() << path.string() << ": " << doc.error;
            continue;
        }
        EXPECT_EQ(doc.name, c.name) << path.string();
        EXPECT_EQ(doc.inherits, c.parent) << c.name;
        EXPECT_FALSE(blank(doc.brief)) << c.name << " has no brief description";
        EXPECT_FALSE(blank(doc.description)) << c.name << " has no description";
        for (const host::MethodInfo &m : c.methods) {
            const auto found = doc.methods.find(m.name);
            if (found == doc.methods.end()) {
                ADD_FAILURE() << c.name << "." << m.name << " is not documented";
                continue;
            }
            const DocMethod &d = found->second;
            const std::string where = c.name + "." + m.name;
            EXPECT_FALSE(blank(d.description)) << where << " has no description";
            EXPECT_EQ(d.return_type, type_name(m.return_type, m.return_class)) << where << "'s return";
            // Only the exact text "const" counts as const, so a const method with empty qualifiers
            // fails, and so does a method marked const that is bound without it.
            EXPECT_EQ(d.qualifiers == "const", m.is_const) << where << "'s qualifiers";
            // This has to be fatal because the loop below indexes both lists with one counter.
            ASSERT_EQ(d.params.size(), m.arg_names.size()) << where << "'s arguments";
            for (size_t a = 0; a < m.arg_names.size(); ++a) {
                EXPECT_EQ(d.params[a].name, m.arg_names[a]) << where << " argument " << a;
                EXPECT_EQ(d.params[a].type, type_name(m.arg_types[a], "")) << where << " argument " << a;
                // The text names every argument, as the editor links them.
                EXPECT_NE(d.description.find("[param " + m.arg_names[a] + "]"), std::string::npos)
                    << where << "'s description does not name its argument " << m.arg_names[a];
            }
        }
        // The reverse direction: the method loop above finds bound methods lacking documentation,
        // and this one finds documentation left behind after a method was renamed or removed.
        for (const std::string &name : doc.order) {
            bool bound = false;
            for (const host::MethodInfo &m : c.methods) bound = bound || m.name == name;
            EXPECT_TRUE(bound) << c.name << "." << name << " is documented but not bound";
        }
    }
    host::unload_extension();
}

} // namespace
