// fbd-new-block: writes the project of a new block module, written as this tree's own
// block is, that builds with the kit by CMake and by qmake and passes its own strict test.
//
//   fbd-new-block TYPE --inputs NAME:TYPE,... --outputs NAME:TYPE,... --name TEXT
//                 [--class NAME] [--locale LOCALE]... [--dir DIR]
//
// Everything is checked before anything is written, and the files are written into a
// temporary folder beside the target that is renamed at the end: bad input, or a failure
// half-way, leaves nothing behind.

#include "blockicon.h"

#include <cport.h>

#include <QtCore/qcommandlineparser.h>
#include <QtCore/qcoreapplication.h>
#include <QtCore/qdatetime.h>
#include <QtCore/qdir.h>
#include <QtCore/qfile.h>
#include <QtCore/qfileinfo.h>
#include <QtCore/qregularexpression.h>
#include <QtCore/qtemporarydir.h>
#include <QtCore/qtextstream.h>
#include <QtCore/qvector.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// One port as ports() has checked it. The name is a direction letter and a 1-based index and
// nothing else, which is why source() can put it in a C++ literal without cppLiteral().
struct Port
{
    QString name;
    // The EPortDataType value. dataType() gives only indexes into dataTypeNames(), so the casts
    // back to the enum further down have a name to show.
    int type;
};

// What parse() checked, and the only thing the writers below read. They put type, className, base
// and the locales into C++, CMake, qmake, shell and XML as they are, relying on the patterns
// parse() held them to. Loosening a pattern there means escaping here.
struct Block
{
    QString type;        // the type identifier
    QString className;
    QString base;        // the class name lower-cased: module, target and file names
    QString displayName; // from the user: escaped for wherever it goes
    QVector<Port> inputs;
    QVector<Port> outputs;
    // In the order given, none twice, possibly none at all. Code that takes the first one has to
    // test for an empty list before.
    QStringList locales;
    // Seconds since the epoch. parse() leaves it unset: main() gives it a value before
    // writeProject(), which writes it into both build files.
    qint64 sourceDate;
};

// Bad input: said on stderr, nothing written.
struct Refusal
{
    // Without the program's name, which say() puts in front.
    QString message;
};

// True only where the pattern covers the whole text. The group keeps an alternation in the pattern
// inside both anchors, and \z, unlike $, does not let a line break at the end through.
bool matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(QStringLiteral("\\A(?:") + pattern + QStringLiteral(")\\z"))
        .match(text)
        .hasMatch();
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Every EPortDataType enumerator, as the block library names them.
QStringList dataTypeNames()
{
    QStringList names;
    // Counts up from 0 until a value has no name, so a name's place in the list is its
    // enumerator's value. This holds as long as the enumerators run from 0 without a gap: the list
    // would stop at the first gap.
    for (int i = 0; !portDataTypeName(EPortDataType(i)).isEmpty(); ++i)
        names << portDataTypeName(EPortDataType(i));
    return names;
}

// Each name followed by its number, since dataType() takes either. Only for the message that
// refuses a type.
QString knownDataTypes()
{
    const QStringList names = dataTypeNames();
    QStringList known;
    for (int i = 0; i < names.size(); ++i)
        known << names.at(i) + QLatin1Char(' ') + QString::number(i);
    return known.join(QStringLiteral(", "));
}

// The type as a number or as an enumerator's exact name, upper and lower case told apart. `port`
// serves only to say which port is refused.
int dataType(const QString &text, const QString &port)
{
    const QStringList names = dataTypeNames();
    bool number = false;
    const int value = text.toInt(&number);
    // toInt() also reads a sign and surrounding spaces, so the pattern insists on digits: "1" and
    // "01" give 1, while "+1" and "-1" are refused. The pattern also makes the value non-negative,
    // so only the upper bound is left to test.
    if (number && matches(QStringLiteral("[0-9]+"), text) && value < names.size())
        return value;
    // A number outside the range goes straight to the refusal. One too large for an int counts as
    // a name here, is not found, and ends at the same refusal.
    if (!number && names.contains(text))
        return int(names.indexOf(text));
    throw Refusal{QStringLiteral("port ") + port + QStringLiteral(": unknown data type ")
                  + quoted(text) + QStringLiteral("; the data types are ") + knownDataTypes()};
}

// "I1:0,I2:PortReal": the ports of one direction, named by the editor's convention.
QVector<Port> ports(const QString &list, QChar letter, const QString &option)
{
    QVector<Port> result;
    // An empty list is a block without ports in this direction, asked for by an empty value as in
    // --inputs "". Splitting it would give one empty item, refused below as not NAME:TYPE.
    if (list.isEmpty())
        return result;
    // Empty items are kept, so a comma at the end, as in "I1:0,", leaves a second item that is
    // refused rather than passed over.
    const QStringList items = list.split(QLatin1Char(','));
    for (int i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        // The first colon divides the item and the rest is the type: "I1:0:1" asks for the type
        // "0:1", which dataType() refuses.
        const int colon = int(item.indexOf(QLatin1Char(':')));
        if (colon < 0)
            throw Refusal{QStringLiteral("--") + option + QStringLiteral(": ") + quoted(item)
                          + QStringLiteral(" is not NAME:TYPE")};
        const QString name = item.left(colon);
        // The name follows from the place in the list: the third input has to be I3. A gap, a
        // duplicate or another order is therefore refused by this one comparison.
        const QString expected = letter + QString::number(i + 1);
        if (name != expected)
            throw Refusal{QStringLiteral("--") + option + QStringLiteral(": port ")
                          + QString::number(i + 1) + QStringLiteral(" is named ") + quoted(name)
                          + QStringLiteral(", not ") + quoted(expected)
                          + QStringLiteral("; ports are named by a direction letter and a "
                                           "1-based index in order: I1, I2, ... and O1, O2, ...")};
        result.append(Port{name, dataType(item.mid(colon + 1), name)});
    }
    return result;
}

QString checkedDisplayName(const QString &name)
{
    // Trimmed for this test only: spaces around a name that has other characters stay in it, and
    // reach the source and the .ts files alike.
    if (name.trimmed().isEmpty())
        throw Refusal{QStringLiteral("--name: the display name is empty")};
    // Goes through UTF-16 units, not whole characters: one beyond U+FFFF arrives as two surrogates
    // and is refused at the first. Tabs and line breaks are control characters, so the writers
    // below can count on a name of one line.
    for (const QChar c : name) {
        // Neither a .ts file (XML) nor a line of source holds these as they are.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph || c.category() == QChar::Other_Surrogate
            || c.category() == QChar::Other_NotAssigned)
            throw Refusal{QStringLiteral("--name: the display name holds the character U+")
                          + QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'))
                          + QStringLiteral(", which a display name cannot hold")};
    }
    return name;
}

// The text of a C++ string literal in a UTF-8 source file: the bytes as they are but for
// the characters that end or change a literal.  '?' is escaped against trigraphs, which
// C++14 still reads.
QByteArray cppLiteral(const QString &text)
{
    QByteArray out = "\"";
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Works on bytes: in UTF-8 every byte of a character beyond ASCII is 128 or more, so none
        // can be taken for one of these three. The name a"b? comes out as "a\"b\?" with its
        // quotes.
        if (c == '\\' || c == '"' || c == '?')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// For element text and attribute values. toHtmlEscaped() handles &, <, > and the double quote; the
// apostrophe is replaced after it, or the & of its entity would be escaped a second time.
QByteArray xmlText(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&apos;")).toUtf8();
}

// Markdown, where ASCII punctuation may start markup: each escaped by a backslash.
QByteArray markdownText(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Bytes of characters beyond ASCII fail this test whether char is signed (they are
        // negative) or not (they are above 126), so they pass unchanged, as do spaces, letters and
        // digits. "a*b" becomes "a\*b".
        if (c > ' ' && c < 127 && !std::isalnum(static_cast<unsigned char>(c)))
            out += '\\';
        out += c;
    }
    return out;
}

// The ports in words, for the header's comment and the README. No ports give "no inputs", one
// gives "input I1 (PortReal)", three give "inputs" and then the form "a, b and c".
QByteArray portsPhrase(const QVector<Port> &list, const char *one, const char *many)
{
    if (list.isEmpty())
        return QByteArray("no ") + many;
    QStringList names;
    for (const Port &p : list)
        names << p.name + QStringLiteral(" (") + portDataTypeName(EPortDataType(p.type))
                     + QLatin1Char(')');
    // The last name is taken off first, so that "and" stands before it and the commas only between
    // the others. With a single port nothing remains to join.
    QString joined = names.takeLast();
    if (!names.isEmpty())
        joined = names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + joined;
    return (list.size() == 1 ? QByteArray(one) : QByteArray(many)) + ' ' + joined.toUtf8();
}

// The class declaration. Its functions are those source() defines, so a change to one list needs
// the same change in the other.
QByteArray header(const Block &b)
{
    // From the lower-cased class name, as the file name is: AdderPlugin gives the file
    // adderplugin.h and the guard ADDERPLUGIN_H.
    const QByteArray guard = b.base.toUpper().toUtf8() + "_H";
    const QByteArray cls = b.className.toUtf8();
    return "#ifndef " + guard + "\n#define " + guard + "\n\n#include <cblock.h>\n\n"
        + "// The block \"" + b.type.toUtf8() + "\": " + portsPhrase(b.inputs, "input", "inputs")
        + ", " + portsPhrase(b.outputs, "output", "outputs") + ".\n"
        + "class " + cls + " : public CBlock\n{\n"
          "    Q_OBJECT\n"
          "    Q_PLUGIN_METADATA(IID CBlock_iid)\n"
          "    Q_INTERFACES(CBlock)\n\n"
          "public:\n"
          "    Q_INVOKABLE " + cls + "();\n\n"
          "    QString typeName() override;\n"
          "    QString showName() override;\n"
          "    QIcon icon() override;\n"
          "};\n\n#endif // " + guard + "\n";
}

// The class's definitions. Three strings in it have to agree with other writers: the included
// header with the name writeProject() gives it, the text in tr() with the source text in
// translation(), and the icon's path with resources().
QByteArray source(const Block &b)
{
    const QByteArray cls = b.className.toUtf8();
    QByteArray out = "#include \"" + b.base.toUtf8() + ".h\"\n\n" + cls + "::" + cls + "()\n{\n";
    // Ports are added in the order of the command line, the order the README tells the author to
    // keep for saved diagrams.
    for (const Port &p : b.inputs)
        out += "    addInPort(CPort(this, QString::fromUtf8(\"" + p.name.toUtf8() + "\"), "
            + portDataTypeName(EPortDataType(p.type)).toUtf8() + "));\n";
    for (const Port &p : b.outputs)
        out += "    addOutPort(CPort(this, QString::fromUtf8(\"" + p.name.toUtf8() + "\"), "
            + portDataTypeName(EPortDataType(p.type)).toUtf8() + "));\n";
    // The display name is the one free text in the source, hence cppLiteral(). It has to read back
    // as exactly the name that translation() writes, or the lookup in the context QObject finds no
    // entry.
    out += "    // The name as translated now; showName() translates anew on every call.\n"
           "    setProperty(\"_ShowName\", QVariant(" + cls + "::showName()));\n}\n\n"
           "QString " + cls + "::typeName()\n{\n"
           "    return QString::fromUtf8(\"" + b.type.toUtf8() + "\");\n}\n\n"
           "QString " + cls + "::showName()\n{\n"
           "    // QObject's tr, not this class's: the editor's translations use the context "
           "\"QObject\".\n"
           "    return QObject::tr(" + cppLiteral(b.displayName) + ");\n}\n\n"
           "QIcon " + cls + "::icon()\n{\n"
           "    return QIcon(QString::fromUtf8(\":/icon/\") + typeName() + "
           "QString::fromUtf8(\".png\"));\n}\n";
    return out;
}

// The prefix and the alias together make :/icon/TYPE.png, the path the generated icon() asks for;
// the text of the element is the file on disk, which writeProject() draws. A change to the icon's
// name has to reach all three places.
QByteArray resources(const Block &b)
{
    const QByteArray png = b.type.toUtf8() + ".png";
    return "<RCC>\n    <qresource prefix=\"/icon\">\n        <file alias=\"" + png
        + "\">icon/" + png + "</file>\n    </qresource>\n</RCC>\n";
}

// The display name in `locale` until the author's words are there: the name marked with
// the locale, so that a block whose name bypasses the translation (a showName() without
// QObject::tr) shows the mark missing and fails the test in that locale.
QString placeholderTranslation(const Block &b, const QString &locale)
{
    // The name "Adder" in zh_CN gives "Adder [zh_CN]".
    return b.displayName + QStringLiteral(" [") + locale + QLatin1Char(']');
}

// A Qt Linguist file with one message. Both texts go through xmlText(); the locale does not need
// to, as parse() lets only letters, digits and '_' into it.
QByteArray translation(const Block &b, const QString &locale)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\""
        + locale.toUtf8() + "\">\n<context>\n    <name>QObject</name>\n    <message>\n"
        + "        <source>" + xmlText(b.displayName) + "</source>\n"
        + "        <translation>" + xmlText(placeholderTranslation(b, locale)) + "</translation>\n"
        + "    </message>\n</context>\n</TS>\n";
}

QByteArray tsFiles(const Block &b, const char *separator)
{
    QStringList files;
    for (const QString &locale : b.locales)
        files << b.base + QLatin1Char('_') + locale + QStringLiteral(".ts");
    return files.join(QString::fromUtf8(separator)).toUtf8();
}

QByteArray cmakeLists(const Block &b)
{
    const QByteArray base = b.base.toUtf8();
    // FBD_KIT_VERSION is joined to the literals around it by the compiler, so it has to be defined
    // as a string literal when this tool is built.
    QByteArray out = "cmake_minimum_required(VERSION 3.16)\nproject(" + base
        + " LANGUAGES CXX)\nfind_package(FbdBlock " FBD_KIT_VERSION " CONFIG REQUIRED)\n"
          "include(CTest)\n\n"
          "fbd_add_block_plugin(" + base + "\n"
          "    SOURCES " + base + ".h " + base + ".cpp\n"
          "    RESOURCES " + base + ".qrc\n"
          "    SOURCE_DATE " + QByteArray::number(b.sourceDate) + " # when the icon was drawn";
    // Starts with a line break because the SOURCE_DATE line ends in a comment: on the same line
    // the translations would be part of that comment.
    if (!b.locales.isEmpty())
        out += "\n    TRANSLATIONS " + tsFiles(b, " ");
    // Left without its closing parenthesis, as it is used twice below: once closed after BASELINE
    // baseline.json, once closed at once. CMake chooses between the two when it configures, so a
    // baseline saved later counts from the next configuration.
    QByteArray test = "fbd_add_block_test(" + base;
    if (!b.locales.isEmpty())
        test += " LOCALE " + b.locales.join(QLatin1Char(' ')).toUtf8();
    // The project starts without a baseline; the author saves one at the first release.
    // The closing parenthesis on a line of its own: the last argument may end in a comment.
    return out + "\n)\n"
                 "# With baseline.json, the report of a release (the target " + base + "_baseline\n"
                 "# records it), the test fails a change that breaks the diagrams saved with it.\n"
                 "if(EXISTS \"${CMAKE_CURRENT_SOURCE_DIR}/baseline.json\")\n"
                 "    " + test + " BASELINE baseline.json)\n"
                 "else()\n"
                 "    " + test + ")\n"
                 "endif()\n";
}

// The same project for qmake: sources, translations, date and test locales match what cmakeLists()
// writes, so a new file or setting belongs in both.
QByteArray qmakeProject(const Block &b)
{
    const QByteArray base = b.base.toUtf8();
    QByteArray out = "# The module with qmake: QMAKEFEATURES=<prefix>/lib/fbd/mkspecs/features qmake\n"
                     "CONFIG += fbd_block_plugin\n"
                     "HEADERS = " + base + ".h\n"
                     "SOURCES = " + base + ".cpp\n"
                     "RESOURCES = " + base + ".qrc\n";
    // The two lists that depend on locales are left out without any, rather than written empty.
    if (!b.locales.isEmpty())
        out += "TRANSLATIONS = " + tsFiles(b, " ") + "\n";
    out += "FBD_SOURCE_DATE = " + QByteArray::number(b.sourceDate) + "\n";
    if (!b.locales.isEmpty())
        out += "FBD_TEST_LOCALES = " + b.locales.join(QLatin1Char(' ')).toUtf8() + "\n";
    // qmake evaluates exists() when it runs, not make; hence the README's advice to run qmake
    // again once the baseline is there.
    out += "# The report of a release, once saved beside this file (see README.md).\n"
           "exists($$PWD/baseline.json): FBD_BASELINE = baseline.json\n";
    return out;
}

QByteArray readme(const Block &b)
{
    const QByteArray base = b.base.toUtf8();
    const QByteArray type = b.type.toUtf8();
    // The display name goes through markdownText(), but the type identifier stands between
    // backticks, where a backslash would be shown, and so is put in as it is. The dash here and
    // the × further down are bytes of this source file, which has to stay UTF-8 to match the rest
    // of the text.
    QByteArray out = "# " + base + " — the block \"" + type + "\"\n\n"
        "The block module of the type `" + type + "`, shown as " + markdownText(b.displayName)
        + ": " + portsPhrase(b.inputs, "input", "inputs") + ", "
        + portsPhrase(b.outputs, "output", "outputs") + ". Its class is `"
        + b.className.toUtf8() + "` (" + base + ".h, " + base + ".cpp).\n\n"
        "## Building and testing\n\n"
        "With CMake, the kit's prefix on `CMAKE_PREFIX_PATH`; the test runs the kit's\n"
        "`fbd-inspect --strict` on the module:\n\n"
        "    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=<prefix>\n"
        "    cmake --build build\n"
        "    ctest --test-dir build --output-on-failure\n\n"
        "With qmake, the kit's feature found through `QMAKEFEATURES`:\n\n"
        "    mkdir build-qmake && cd build-qmake\n"
        "    QMAKEFEATURES=<prefix>/lib/fbd/mkspecs/features qmake ../" + base + ".pro\n"
        "    make && make check\n\n"
        "## What to change\n\n"
        "- `icon/" + type + ".png`, 30 × 30: the type identifier in a frame, to tell the block\n"
        "  apart until it has a picture of its own. Keep its size and its name.\n";
    // Only with locales: there is no .ts file to describe otherwise, and constFirst() needs a list
    // that is not empty.
    if (!b.locales.isEmpty())
        out += "- " + tsFiles(b, ", ") + ": the display name marked with its locale (\""
               + markdownText(placeholderTranslation(b, b.locales.constFirst())) + "\"), so that\n"
               "  the test in that locale shows the name goes through `QObject::tr`; put each\n"
               "  language's words in `<translation>`. After changing the display name, refresh\n"
               "  them with `cmake --build build --target " + base + "_lupdate` and translate it anew.\n";
    out += "- A port's name, order or data type, and the type identifier `" + type + "`, are what\n"
           "  saved diagrams find the block and connect it by: keep them. A block that needs\n"
           "  other ports is a new block, of a new type identifier, in a module of its own\n"
           "  installed beside this one, which stays for the diagrams saved with it.\n\n"
           "## Keeping saved diagrams working\n\n"
           "At each release, record the checker's report of the released module as\n"
           "`baseline.json` and commit it (it names no folder of your machine):\n\n"
           "    cmake --build build --target " + base + "_baseline\n\n"
           "(with qmake, `make baseline`). Once it is there (configure again with CMake, run\n"
           "qmake again), `ctest` and `make check` fail a port removed, renamed, reordered or\n"
           "retyped since that release, another class, or the type `" + type + "` gone, naming\n"
           "what saved diagrams lose.\n\n"
           "To hold the block against the modules the editor loads beside it, so that no two\n"
           "give one type identifier, name their folder: `-DFBD_EDITOR_PLUGINS=<folder>` (with\n"
           "qmake, `FBD_BESIDE=<folder>`).\n\n"
           "## Continuous integration\n\n"
           "`ci.sh` builds, tests, checks against the committed `baseline.json` and keeps the\n"
           "checker's JUnit reports in `build-ci/junit/`; `.github/workflows/ci.yml` runs it on\n"
           "Debian 12 with the kit's Debian package, which it takes from `ci/` (put the kit's\n"
           "`.deb` there, or change the step to your package source).\n";
    return out;
}

QByteArray gitignore()
{
    return "# Build folders, and what qmake and make write beside the sources.\n"
           "/build*/\n"
           "Makefile\n"
           ".qmake.stash\n"
           "*.o\n"
           "*.obj\n"
           "moc_*\n"
           "qrc_*.cpp\n"
           "*.qm\n"
           "*.so\n"
           "*.dll\n"
           "*.dylib\n"
           "*.pro.user*\n"
           "CMakeLists.txt.user*\n";
}

// Any failing step ends the script through set -e. The test for baseline.json only chooses the
// message: whether the tests use it is decided in the generated CMakeLists.txt. The prefix
// argument is passed only where FBD_PREFIX is set and not empty. BUILD is taken as relative to the
// script's own folder, because of the cd before it.
QByteArray ciScript(const Block &b)
{
    return "#!/bin/sh\n"
           "# Builds the module, runs its tests (the kit's fbd-inspect --strict, against the\n"
           "# committed baseline.json where there is one) and keeps the checker's JUnit reports\n"
           "# in $BUILD/junit.  FBD_PREFIX: where the kit is, if not in /usr.\n"
           "set -eu\n"
           "cd \"$(dirname \"$0\")\"\n"
           "BUILD=${BUILD:-build-ci}\n"
           "cmake -S . -B \"$BUILD\" -DCMAKE_BUILD_TYPE=Release \\\n"
           "    ${FBD_PREFIX:+\"-DCMAKE_PREFIX_PATH=$FBD_PREFIX\"} \"-DFBD_JUNIT_DIR=$PWD/$BUILD/junit\"\n"
           "cmake --build \"$BUILD\" --parallel\n"
           "if [ -f baseline.json ]; then\n"
           "    echo \"ci.sh: holding " + b.base.toUtf8() + " against the committed baseline.json\"\n"
           "else\n"
           "    echo \"ci.sh: no baseline.json committed yet: record one at a release with\" \\\n"
           "         \"cmake --build $BUILD --target " + b.base.toUtf8() + "_baseline\"\n"
           "fi\n"
           "ctest --test-dir \"$BUILD\" --output-on-failure\n";
}

// The same for every block, so it takes no Block. It runs ci.sh without setting BUILD, so the
// folder it uploads has to stay the script's default, build-ci. The "./" before the package makes
// apt-get read a file instead of looking up a package name, and always() keeps the reports of a
// failed test run too.
QByteArray ciWorkflow()
{
    return "# The module built and tested on each push and pull request, on Debian 12 with the\n"
           "# kit's Debian package; the checker's JUnit reports are kept.\n"
           "name: ci\n"
           "on: [push, pull_request]\n"
           "jobs:\n"
           "  build:\n"
           "    runs-on: ubuntu-latest\n"
           "    container: debian:12\n"
           "    steps:\n"
           "      - uses: actions/checkout@v4\n"
           "      - name: The kit and what a block needs\n"
           "        run: |\n"
           "          apt-get update\n"
           "          # The kit's package: put its .deb in ci/, or take it from your package source.\n"
           "          apt-get install -y --no-install-recommends ./ci/*.deb\n"
           "      - name: Build and test\n"
           "        run: ./ci.sh\n"
           "      - name: Keep the JUnit reports\n"
           "        if: always()\n"
           "        uses: actions/upload-artifact@v4\n"
           "        with:\n"
           "          name: junit\n"
           "          path: build-ci/junit/\n";
}

// Reads and checks the whole command line, touching no file: a bad value leaves as a Refusal,
// --help ends the program here. The folder to write is returned through `dir`, and whether it
// exists is left to writeProject().
Block parse(const QStringList &arguments, QString *dir)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the project of a new block module."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("TYPE"),
                                 QStringLiteral("The type identifier: [a-z][a-z0-9_]*"));
    const QCommandLineOption inputs(QStringLiteral("inputs"),
        QStringLiteral("The inputs I1, I2, ... with their data types, e.g. I1:0,I2:PortReal."),
        QStringLiteral("NAME:TYPE,..."));
    const QCommandLineOption outputs(QStringLiteral("outputs"),
        QStringLiteral("The outputs O1, O2, ... with their data types."), QStringLiteral("NAME:TYPE,..."));
    const QCommandLineOption name(QStringLiteral("name"),
        QStringLiteral("The display name, translated with QObject::tr."), QStringLiteral("TEXT"));
    const QCommandLineOption className(QStringLiteral("class"),
        QStringLiteral("The class name (default: TYPE followed by Plugin)."), QStringLiteral("NAME"));
    const QCommandLineOption locale(QStringLiteral("locale"),
        QStringLiteral("A locale to write a .ts file for and to test in; repeatable."),
        QStringLiteral("LOCALE"));
    const QCommandLineOption dirOption(QStringLiteral("dir"),
        QStringLiteral("The folder to write, which must not exist (default: ./TYPEblock)."),
        QStringLiteral("DIR"));
    parser.addOptions({inputs, outputs, name, className, locale, dirOption});
    // parse() and not process(), which would print its own message and exit: this way a wrong
    // option takes the same road as other bad input, through main(). The price is that --help has
    // to be handled by hand.
    if (!parser.parse(arguments))
        throw Refusal{parser.errorText()};
    // Before the checks of what is required, so that --help works alone. The stream is a
    // temporary, flushed at the end of its statement and so before exit().
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        std::exit(0);
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        throw Refusal{QStringLiteral("give one type identifier (see --help)")};
    // An option given with an empty value counts as set. A block without inputs is thus possible,
    // but has to be asked for with --inputs "".
    for (const QCommandLineOption *required : {&inputs, &outputs, &name}) {
        if (!parser.isSet(*required))
            throw Refusal{QStringLiteral("--") + required->names().constFirst()
                          + QStringLiteral(" is required (see --help)")};
    }
    // value() would take the last of several and drop the others without a word. --locale is not
    // in this list, being the one that may be repeated.
    for (const QCommandLineOption *single : {&inputs, &outputs, &name, &className, &dirOption}) {
        if (parser.values(*single).size() > 1)
            throw Refusal{QStringLiteral("--") + single->names().constFirst()
                          + QStringLiteral(" is given more than once")};
    }

    Block b;
    b.type = positional.constFirst();
    // The icon's file name, the resource's path and a C++ literal: lower-case ASCII.
    if (!matches(QStringLiteral("[a-z][a-z0-9_]*"), b.type))
        throw Refusal{QStringLiteral("the type identifier ") + quoted(b.type)
                      + QStringLiteral(" cannot be a file's base name: it must be a lower-case "
                                       "letter and then lower-case letters, digits or '_'")};
    // For the type "adder" the class is adderPlugin and, below, the base name adderplugin.
    b.className = parser.isSet(className) ? parser.value(className) : b.type + QStringLiteral("Plugin");
    if (!matches(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"), b.className))
        throw Refusal{QStringLiteral("--class: ") + quoted(b.className)
                      + QStringLiteral(" is not a C++ class name")};
    b.base = b.className.toLower();
    // The generated header includes <cblock.h>; a project file of the same name could be found in
    // its place. The comparison is with the lower-cased name, so CBlock and cblock are both
    // refused.
    if (b.base == QStringLiteral("cblock") || b.base == QStringLiteral("cport"))
        throw Refusal{QStringLiteral("--class: ") + quoted(b.className)
                      + QStringLiteral(" would be named as a header of the block library")};
    b.inputs = ports(parser.value(inputs), QLatin1Char('I'), QStringLiteral("inputs"));
    b.outputs = ports(parser.value(outputs), QLatin1Char('O'), QStringLiteral("outputs"));
    b.displayName = checkedDisplayName(parser.value(name));
    const QStringList locales = parser.values(locale);
    for (const QString &l : locales) {
        // en, zh_CN and zh_Hans_CN pass; "C" and "en-US" do not. The pattern also keeps out
        // spaces, quotes and slashes, as the locale becomes part of file names and stands unquoted
        // in the build files.
        if (!matches(QStringLiteral("[a-z]{2,3}(_[A-Za-z0-9]{2,8})*"), l))
            throw Refusal{QStringLiteral("--locale: ") + quoted(l)
                          + QStringLiteral(" is not a locale name such as en or zh_CN")};
        // A locale given twice would write one .ts file twice and list it twice in both build
        // files.
        if (b.locales.contains(l))
            throw Refusal{QStringLiteral("--locale: ") + l + QStringLiteral(" is given twice")};
        b.locales << l;
    }
    *dir = parser.isSet(dirOption) ? parser.value(dirOption) : b.type + QStringLiteral("block");
    // Only an explicit --dir "" comes here; the default has at least the type in it.
    if (dir->isEmpty())
        throw Refusal{QStringLiteral("--dir: the folder's name is empty")};
    return b;
}

// Opens, writes and flushes in that order, stopping at the first failure. The flush matters: a
// full disk may show only when the buffer is written out, and the close in QFile's destructor has
// no way to report it.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.flush())
        throw Refusal{QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString()};
}

// Builds the project in a temporary folder and renames that to `dir` as the last step. A Refusal
// thrown on the way destroys `staging`, which removes the folder with what was written so far.
void writeProject(const Block &b, const QString &dir)
{
    const QFileInfo target(dir);
    // exists() follows a link and is false for one that leads nowhere, so links are asked about
    // separately.
    if (target.exists() || target.isSymLink())
        throw Refusal{QStringLiteral("the folder ") + dir + QStringLiteral(" exists already")};
    // The parent has to be there already: it holds the temporary folder too, and is not created
    // here.
    const QDir parent = target.absoluteDir();
    if (!parent.exists())
        throw Refusal{QStringLiteral("the folder ") + parent.path()
                      + QStringLiteral(", which would hold ") + target.fileName()
                      + QStringLiteral(", does not exist")};

    // Beside the target and not in the system's temporary folder, so that the rename at the end
    // stays within one folder and does not have to cross file systems. QTemporaryDir replaces the
    // XXXXXX to get an unused name.
    QTemporaryDir staging(parent.filePath(QStringLiteral(".") + target.fileName()
                                          + QStringLiteral("-XXXXXX")));
    if (!staging.isValid())
        throw Refusal{QStringLiteral("cannot write in ") + parent.path() + QStringLiteral(": ")
                      + staging.errorString()};
    // A temporary folder is its owner's alone; the project is an ordinary folder.
    QFile::setPermissions(staging.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadGroup | QFile::ExeGroup
                                              | QFile::ReadOther | QFile::ExeOther);
    const QDir out(staging.path());
    writeFile(out.filePath(b.base + QStringLiteral(".h")), header(b));
    writeFile(out.filePath(b.base + QStringLiteral(".cpp")), source(b));
    writeFile(out.filePath(b.base + QStringLiteral(".qrc")), resources(b));
    writeFile(out.filePath(b.base + QStringLiteral(".pro")), qmakeProject(b));
    writeFile(out.filePath(QStringLiteral("CMakeLists.txt")), cmakeLists(b));
    writeFile(out.filePath(QStringLiteral("README.md")), readme(b));
    writeFile(out.filePath(QStringLiteral(".gitignore")), gitignore());
    const QString ci = out.filePath(QStringLiteral("ci.sh"));
    writeFile(ci, ciScript(b));
    // Adds to the permissions the file has, leaving read and write as they were. The workflow runs
    // ./ci.sh directly, which needs the execute bit.
    QFile::setPermissions(ci, QFile::permissions(ci) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    // mkpath() makes both levels of .github/workflows; mkdir() makes one. The files written into
    // these folders next need them to exist.
    if (!out.mkpath(QStringLiteral(".github/workflows")) || !out.mkdir(QStringLiteral("ci")))
        throw Refusal{QStringLiteral("cannot make the CI folders in ") + out.path()};
    writeFile(out.filePath(QStringLiteral(".github/workflows/ci.yml")), ciWorkflow());
    // Besides telling what belongs there, this file keeps ci/ in a commit, as git does not record
    // empty folders.
    writeFile(out.filePath(QStringLiteral("ci/README.md")),
              "The kit's Debian package (`fbd-block-kit_*.deb`), for the CI workflow to install.\n");
    // The names have to be spelled as in tsFiles(), from which the build files take them.
    for (const QString &locale : b.locales)
        writeFile(out.filePath(b.base + QLatin1Char('_') + locale + QStringLiteral(".ts")),
                  translation(b, locale));
    if (!out.mkdir(QStringLiteral("icon")))
        throw Refusal{QStringLiteral("cannot make ") + out.filePath(QStringLiteral("icon"))};
    const QString icon = out.filePath(QStringLiteral("icon/") + b.type + QStringLiteral(".png"));
    // The type's letters, digits and '_' each have a glyph in the icon's font. "add" fits at
    // double size (3 * 8 - 2 = 22 of 24 pixels); "adder" would need 38 and is drawn at single
    // size.
    const QString error = blockicon::writePng(blockicon::draw(blockicon::lettering(b.type)), icon);
    if (!error.isEmpty())
        throw Refusal{QStringLiteral("cannot write ") + icon + QStringLiteral(": ") + error};

    // Asked again because the folder may have appeared while the files were being written. A
    // relative `dir` is resolved against the current folder here, as it was by QFileInfo above.
    if (QFileInfo::exists(dir) || !QDir().rename(staging.path(), dir))
        throw Refusal{QStringLiteral("cannot make the folder ") + dir};
    // Only after the rename: until then the destructor has to clean up, and from here on the
    // temporary name is no longer this function's to remove.
    staging.setAutoRemove(false);
}

// In UTF-8 wherever it runs: a message quotes what was given, in any script, and the
// system's code page may have no letter for it.
void say(FILE *stream, const QString &text)
{
    const QByteArray line = "fbd-new-block: " + text.toUtf8() + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stream);
    fflush(stream);
}

} // namespace

// Ends with 0 when the project is written and 2 for a Refusal, be it bad input or a failed write.
int main(int argc, char *argv[])
{
    // Has to exist before parse() is called, as QCoreApplication::arguments() reads from it.
    QCoreApplication app(argc, argv);
    try {
        QString dir;
        Block block = parse(QCoreApplication::arguments(), &dir);
        // The time rcc records for the icon; SOURCE_DATE_EPOCH, where set, for builds that
        // must come out the same.
        bool fromEnvironment = false;
        // An unset variable reads as an empty string, which is no number; that, other text and a
        // negative value all fall back to the current time. "1700000000" is taken as it is.
        block.sourceDate = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&fromEnvironment);
        if (!fromEnvironment || block.sourceDate < 0)
            block.sourceDate = QDateTime::currentSecsSinceEpoch();
        // Needs both the date and `dir` filled in. By the time a Refusal from here reaches the
        // handler below, the temporary folder's destructor has run.
        writeProject(block, dir);
        say(stdout, QStringLiteral("wrote ") + QDir::toNativeSeparators(dir));
        return 0;
    } catch (const Refusal &refusal) {
        say(stderr, refusal.message);
        return 2;
    }
}
