/*
 * Turns module reports into pieces of one JSON document, valid only when joined in the order they
 * were returned. The free functions append values to a writer that JsonReport keeps open between
 * calls, so nesting, commas and indentation carry on from one piece to the next. The first call,
 * whichever it is, opens the document; each module call adds an array element, and end() closes
 * the array, appends the summary of the run and finishes. Nothing may be written after end().
 */
#include "report/jsonreport.h"

#include <cport.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

const char *statusText(ModuleStatus status)
{
    // No default case, so that a compiler can warn of an enumerator left out here; a value outside
    // the enum leaves the switch too and is reported as rejected.
    switch (status) {
    case ModuleStatus::Accepted: return "accepted";
    case ModuleStatus::Rejected: break;
    case ModuleStatus::Skipped: return "skipped";
    }
    return "rejected";
}

const char *resultText(CheckResult result)
{
    switch (result) {
    case CheckResult::Pass: break;
    case CheckResult::Warn: return "warn";
    case CheckResult::Fail: return "fail";
    case CheckResult::Skipped: return "skipped";
    }
    return "pass";
}

// Every text as UTF-8 with its length: a module's text may hold any character, NUL too,
// and the writer escapes what JSON needs escaped.
void text(Writer &w, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    w.String(utf8.constData(), rapidjson::SizeType(utf8.size()));
}

void text(Writer &w, const char *key, const QString &value)
{
    w.Key(key);
    text(w, value);
}

void text(Writer &w, const char *key, const char *value)
{
    w.Key(key);
    // No length is given, so the value ends at its first NUL: this overload is for fixed words
    // such as those of statusText(), and a module's text belongs in the QString one.
    w.String(value);
}

void ports(Writer &w, const QVector<PortInfo> &list)
{
    w.StartArray();
    for (const PortInfo &port : list) {
        w.StartObject();
        w.Key("dataType");
        w.Int(port.dataType);
        text(w, "dataTypeName", portDataTypeName(EPortDataType(port.dataType)));
        text(w, "name", port.name);
        w.EndObject();
    }
    w.EndArray();
}

// The keys of every object in the order of their names.
void block(Writer &w, const BlockInfo &b)
{
    w.StartObject();
    // Null says that the block has no such property, which an empty string would not tell from a
    // property with empty text. The underscore sorts before small letters, hence the first place.
    w.Key("_ShowName");
    if (b.hasPropertyShowName)
        text(w, b.propertyShowName);
    else
        w.Null();
    text(w, "className", b.className);
    w.Key("icon");
    w.StartObject();
    w.Key("isThatFile");
    w.Bool(b.iconIsConventional);
    text(w, "path", b.conventionalIcon);
    w.Key("resolves");
    w.Bool(b.conventionalResolves);
    w.Key("sizes");
    w.StartArray();
    for (const QSize &size : b.iconSizes) {
        w.StartArray();
        w.Int(size.width());
        w.Int(size.height());
        w.EndArray();
    }
    w.EndArray();
    w.EndObject();
    w.Key("inputs");
    ports(w, b.inputs);
    w.Key("outputs");
    ports(w, b.outputs);
    text(w, "showName", b.showName);
    text(w, "typeName", b.typeName);
    w.EndObject();
}

void module(Writer &w, const ModuleReport &r)
{
    w.StartObject();
    w.Key("accepted");
    w.Bool(r.accepted());
    if (r.hasBlock) {
        w.Key("block");
        block(w, r.block);
    }
    // The cause and, further down, the stage hang on the same test: both keys are there or neither
    // is.
    if (r.stage != Stage::None)
        text(w, "cause", r.cause);
    if (!r.checks.isEmpty()) {
        w.Key("checks");
        w.StartArray();
        for (const Check &check : r.checks) {
            w.StartObject();
            if (check.allowed) {
                w.Key("allowed");
                w.Bool(true);
            }
            text(w, "message", check.message);
            text(w, "name", check.name);
            text(w, "result", resultText(check.result));
            w.EndObject();
        }
        w.EndArray();
    }
    if (r.create.count > 0) {
        w.Key("create");
        w.StartObject();
        w.Key("count");
        w.Int(r.create.count);
        w.Key("microsecondsPerBlock");
        w.Double(r.create.microsecondsPerBlock);
        w.EndObject();
    }
    if (!r.accepted())
        text(w, "error", r.error);
    // Bytes that are not valid UTF-8 become U+FFFD in this conversion, so raw stderr output cannot
    // spoil the encoding of the document.
    if (!r.lastStderrLine.isEmpty())
        text(w, "lastWords", QString::fromUtf8(r.lastStderrLine));
    if (r.hasMetaData) {
        w.Key("metadata");
        w.StartObject();
        text(w, "IID", r.iid);
        text(w, "className", r.className);
        w.Key("debug");
        w.Bool(r.debug);
        w.Key("format");
        if (r.metadataFormat.isEmpty())
            w.Null();
        else
            text(w, r.metadataFormat);
        text(w, "qtVersion", r.qtVersion);
        w.Key("qtVersionNumber");
        w.Int(r.qtVersionNumber);
        w.EndObject();
    }
    text(w, "path", r.path);
    if (r.stage != Stage::None)
        text(w, "stage", stageKey(r.stage));
    text(w, "status", statusText(r.status));
    // No key where no translation was wanted, null where one was wanted but is empty, otherwise
    // its text.
    if (r.translationWanted) {
        w.Key("translation");
        if (r.translation.isEmpty())
            w.Null();
        else
            text(w, r.translation);
    }
    w.EndObject();
}

} // namespace

struct JsonReport::Private
{
    rapidjson::StringBuffer buffer;
    // Keeps a pointer to the buffer, which must therefore be declared first, to be constructed
    // before the writer and destroyed after it.
    Writer writer{buffer};
    bool begun = false;

    void begin()
    {
        if (begun)
            return;
        begun = true;
        writer.SetIndent(' ', 4);
        writer.StartObject();
        writer.Key("modules");
        writer.StartArray();
    }
    QByteArray take()
    {
        // Copied before the buffer is emptied. The writer tracks its nesting itself, so clearing
        // the text loses nothing: the comma between two modules comes at the head of the second
        // one's piece.
        const QByteArray text(buffer.GetString(), int(buffer.GetSize()));
        buffer.Clear();
        return text;
    }
};

JsonReport::JsonReport() : d(new Private) {}

// Defined here, where Private is a complete type, as unique_ptr needs to delete it.
JsonReport::~JsonReport() = default;

QByteArray JsonReport::module(const ModuleReport &report)
{
    d->begin();
    ::module(d->writer, report);
    return d->take();
}

QByteArray JsonReport::end(const RunInfo &run)
{
    // A run without modules gets its opening here, and so an empty array.
    d->begin();
    Writer &w = d->writer;
    w.EndArray();
    w.Key("run");
    w.StartObject();
    w.Key("accepted");
    w.Int(run.counts.accepted);
    if (run.baselineGiven) {
        w.Key("baselineUnmatched");
        w.StartArray();
        for (const QString &type : run.baselineUnmatched)
            text(w, type);
        w.EndArray();
    }
    // What stood for each module; false where nothing did.
    w.Key("limits");
    w.StartObject();
    const auto limit = [&](const char *key, qint64 value) {
        w.Key(key);
        if (value > 0)
            w.Int64(value);
        else
            w.Bool(false);
    };
    limit("cpuSeconds", run.limits.cpuSeconds);
    limit("descriptors", run.limits.descriptors);
    limit("memoryBytes", run.limits.memoryBytes);
    limit("tasks", run.limits.tasks);
    w.EndObject();
    w.Key("rejected");
    w.Int(run.counts.rejected);
    // Layer by layer; false where nothing stood.
    w.Key("sandbox");
    // With Landlock ABI 3 and nothing else, this writes an object with landlock 3 and false for
    // the other two.
    if (!run.namespaces && run.landlock == 0 && !run.seccomp) {
        w.Bool(false);
    } else {
        w.StartObject();
        w.Key("landlock");
        if (run.landlock > 0)
            w.Int(run.landlock);
        else
            w.Bool(false);
        w.Key("namespaces");
        w.Bool(run.namespaces);
        w.Key("seccomp");
        w.Bool(run.seccomp);
        w.EndObject();
    }
    w.Key("skipped");
    w.Int(run.counts.skipped);
    text(w, "version", run.version);
    w.Key("warnings");
    w.Int(run.counts.warnings);
    w.EndObject();
    w.EndObject();
    return d->take() + '\n';
}
