/*
 * Turns a gateway's reply into compact JSON text plus a shallow, searchable list of members.
 * parseObject() encodes the text as UTF-8 and lets RapidJSON's reader push events into a
 * JsonAnswerBuilder, which appends to the text and fills the member lists in the same pass. Keys
 * and values arrive as separate events, so the builder carries the open containers and a
 * pending-key flag from one to the next. The finished answer is moved out only after the reader
 * has reported success; otherwise a ChannelError is thrown and the partial result is dropped.
 */
#include "http/JsonAnswer.h"

#include "channels/ChannelError.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <vector>

using namespace parcelwick::channels;

namespace parcelwick::http {

using namespace Qt::StringLiterals;

namespace {
// Linear search, so with duplicate names the earliest wins. The pointer refers into the list and
// holds only while that list lives unchanged.
const JsonMember *findMember(const QList<JsonMember> &members, QStringView name)
{
    for (const JsonMember &m : members) {
        if (m.name == name)
            return &m;
    }
    return nullptr;
}
} // namespace

const JsonMember *JsonMember::member(QStringView memberName) const
{
    return findMember(members, memberName);
}

const JsonMember *JsonAnswer::member(QStringView name) const
{
    return findMember(m_members, name);
}

void appendJsonString(QString &out, QStringView s)
{
    static constexpr char16_t Hex[] = u"0123456789ABCDEF";
    out += u'"';
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out += u"\\\"";
            break;
        case u'\\':
            out += u"\\\\";
            break;
        case u'/':
            out += u"\\/";
            break;
        case u'\b':
            out += u"\\b";
            break;
        case u'\t':
            out += u"\\t";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\f':
            out += u"\\f";
            break;
        case u'\r':
            out += u"\\r";
            break;
        default:
            if (u < 32 || u > 127) {
                const char16_t escape[] = {
                    u'\\', u'u', Hex[(u >> 12) & 0xF], Hex[(u >> 8) & 0xF], Hex[(u >> 4) & 0xF], Hex[u & 0xF]};
                // The length is explicit because the array has no terminating null.
                out += QStringView(escape, 6);
            } else {
                out += c;
            }
        }
    }
    out += u'"';
}

// Receives the parser's events one by one (the parser runs iteratively) and writes the compact
// text as they come, keeping the first two levels of members on the side.
class JsonAnswerBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonAnswerBuilder> {
public:
    JsonAnswer answer;
    bool rootIsNotObject = false;
    QString rootKind;

    bool Null() { return value(JsonKind::Null, u"null"_s, u"null"_s); }
    bool Bool(bool b) { return value(JsonKind::Bool, b ? u"true"_s : u"false"_s, b ? u"true"_s : u"false"_s); }
    // Called in place of the typed number events because of kParseNumbersAsStringsFlag; nothing
    // passes through a double, so no digits are lost.
    bool RawNumber(const char *str, rapidjson::SizeType length, bool)
    {
        const QString number = QString::fromUtf8(str, qsizetype(length));
        return value(JsonKind::Number, number, number);
    }
    bool String(const char *str, rapidjson::SizeType length, bool)
    {
        const QString s = QString::fromUtf8(str, qsizetype(length));
        QString written;
        appendJsonString(written, s);
        return value(JsonKind::String, s, written);
    }
    bool StartObject()
    {
        if (!value(JsonKind::Object, {}, u"{"_s))
            return false;
        // Pushed only after value() has run, which needs the depth of the enclosing container to
        // find the member this object belongs to.
        m_first.push_back(true);
        return true;
    }
    bool Key(const char *str, rapidjson::SizeType length, bool)
    {
        const QString name = QString::fromUtf8(str, qsizetype(length));
        // The comma belongs before the key, so it is written here and value() skips it for the
        // value that follows.
        separate();
        appendJsonString(answer.m_text, name);
        answer.m_text += u':';
        m_afterKey = true;
        // The depth picks the list: 1 is the root object, 2 an object that is itself a top-level
        // member. An object inside a top-level array sits at depth 3, so its keys go into the text
        // alone.
        if (m_first.size() == 1)
            answer.m_members.append(JsonMember{name, JsonKind::Null, {}, {}});
        else if (m_first.size() == 2)
            answer.m_members.last().members.append(JsonMember{name, JsonKind::Null, {}, {}});
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        m_first.pop_back();
        answer.m_text += u'}';
        return true;
    }
    bool StartArray()
    {
        if (!value(JsonKind::Array, {}, u"["_s))
            return false;
        m_first.push_back(true);
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        m_first.pop_back();
        answer.m_text += u']';
        return true;
    }

private:
    static QString kindName(JsonKind kind)
    {
        switch (kind) {
        case JsonKind::Null:
            return u"null"_s;
        case JsonKind::Bool:
            return u"a truth value"_s;
        case JsonKind::Number:
            return u"a number"_s;
        case JsonKind::String:
            return u"a string"_s;
        case JsonKind::Array:
            return u"an array"_s;
        case JsonKind::Object:
            break;
        }
        return u"an object"_s;
    }

    // The comma before an element of an array or a member of an object that is not the first.
    void separate()
    {
        if (!m_first.empty()) {
            if (!m_first.back())
                answer.m_text += u',';
            m_first.back() = false;
        }
    }

    // Common path of scalars and container starts. For {"a":1,"b":[2,3]} the 1 follows a key and
    // gets no comma here, while the 3 is an array element and gets one from separate(). Returning
    // false stops the parser.
    bool value(JsonKind kind, const QString &scalarText, const QString &written)
    {
        if (m_first.empty() && kind != JsonKind::Object) {
            rootIsNotObject = true;
            rootKind = kindName(kind);
            return false;
        }
        // Record members of the first two levels: the key has just been appended there.
        if (m_afterKey && (m_first.size() == 1 || m_first.size() == 2)) {
            // The last entry, not a lookup by name: with a repeated key the value must land in the
            // newest one.
            JsonMember &m = m_first.size() == 1 ? answer.m_members.last() : answer.m_members.last().members.last();
            m.kind = kind;
            m.text = scalarText;
        }
        if (m_afterKey)
            m_afterKey = false;
        else
            separate();
        answer.m_text += written;
        return true;
    }

    // Its size is the nesting depth; empty means the root value has not started or is already
    // closed.
    std::vector<bool> m_first; // per open container: no element written yet
    bool m_afterKey = false;
};

JsonAnswer JsonAnswer::parseObject(const QString &text)
{
    // Must outlive the parse, as the stream only points into it.
    const QByteArray utf8 = text.toUtf8();
    JsonAnswerBuilder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(utf8.constData(), size_t(utf8.size()));
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, builder);
    // Checked before the parser's own error: a refused root also ends the parse with a termination
    // error, which would hide the kind found.
    if (builder.rootIsNotObject)
        throw ChannelError(u"The gateway's answer is not a JSON object but %1"_s.arg(builder.rootKind));
    if (result.IsError()) {
        if (result.Code() == rapidjson::kParseErrorDocumentEmpty)
            throw ChannelError(u"The gateway's answer is empty, not a JSON object"_s);
        throw ChannelError(u"The gateway's answer is not a JSON object: %1 (at byte %2)"_s.arg(
            QString::fromUtf8(rapidjson::GetParseError_En(result.Code())), QString::number(result.Offset())));
    }
    return std::move(builder.answer);
}

} // namespace parcelwick::http
