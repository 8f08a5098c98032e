#pragma once

#include <QList>
#include <QString>

namespace parcelwick::http {

enum class JsonKind { Null, Bool, Number, String, Object, Array };

// One member of a gateway's answer object.
struct JsonMember {
    QString name;
    JsonKind kind = JsonKind::Null;
    // The characters of a string, a number's text as received ("1.50e3" stays so), "true",
    // "false" or "null"; empty for objects and arrays.
    QString text;
    // For an object at the answer's top level: its own members (kind and text only; anything
    // deeper lives in the answer's text alone).
    QList<JsonMember> members;

    // The first member of that name, null when there is none.
    const JsonMember *member(QStringView memberName) const;
};

// A gateway's answer: one JSON object, kept as its compact text and its members two levels
// deep, which is all the senders judge. Parsing and writing use no recursion, so however deep
// an untrusted answer nests, it cannot exhaust the stack.
class JsonAnswer {
public:
    // Parses text that must be exactly one JSON object (blanks around it allowed). Throws
    // ChannelError for anything else: empty, not JSON, an array or a bare value, trailing text.
    static JsonAnswer parseObject(const QString &text);

    // The object written back without blanks, members in the order received, numbers as
    // received; in strings backspace, tab, line feed, form feed and carriage return as \b \t \n
    // \f \r, a backslash before ", / and \, and every other UTF-16 code unit below 32 or above
    // 127 as \u with four upper-case hexadecimal digits.
    const QString &text() const { return m_text; }
    const QList<JsonMember> &members() const { return m_members; }
    // The first top-level member of that name, null when there is none.
    const JsonMember *member(QStringView name) const;

private:
    friend class JsonAnswerBuilder;
    QString m_text;
    QList<JsonMember> m_members;
};

// Appends s as a quoted JSON string with the escapes of JsonAnswer::text().
void appendJsonString(QString &out, QStringView s);

} // namespace parcelwick::http
