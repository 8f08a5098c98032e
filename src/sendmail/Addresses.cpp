/*
 * Reduces text holding e-mail addresses to bare addresses, and writes a display name in a form a
 * mail header can carry. tokenize() drops comments and white space, readList() cuts the tokens
 * into members at commas, semicolons and group colons, and memberAddress() with bareAddress()
 * brings each member down to its address. The first failure ends the reading: false is handed up
 * and the reason stands in the shared error string. parseAddressList() and parseSingleAddress()
 * differ in how they treat the members read. displayName() is independent of the parser.
 */
#include "sendmail/Addresses.h"

#include "clienttext/Utf8.h"

#include <cstddef>
#include <optional>

using namespace parcelwick::clienttext;

namespace parcelwick::sendmail {

namespace {
// One lexical unit of an address list; comments and white space leave none.
struct Token {
    enum class Kind { Word, Special, Literal }; // an atom or quoted string; one of <>@,;:. ; [domain literal]

    Kind kind = Kind::Word;
    // A view into the text given to tokenize(), so a token must not outlive that text.
    std::string_view text; // as written: quotes, brackets and backslashes kept
    std::size_t begin = 0; // where it stands in the list
    std::size_t end = 0;

    [[nodiscard]] bool is(char special) const
    {
        return kind == Kind::Special && text.size() == 1 && text[0] == special;
    }
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Quotes, parentheses and square brackets are not listed because tokenize() handles them itself.
bool isSpecial(char c)
{
    return c == '<' || c == '>' || c == '@' || c == ',' || c == ';' || c == ':' || c == '.';
}

bool isControl(char c)
{
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // keeps UTF-8 text from being taken for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The end of a quoted string or domain literal that starts at text[begin] and ends with close;
// a backslash hides the character after it. Nothing when it is not closed.
std::optional<std::size_t> closingAt(std::string_view text, std::size_t begin, char close)
{
    // For "a\"b" with its quotes, the backslash at 2 skips the quote at 3, and the quote at 5
    // closes the string, so 6 is returned, one past the end.
    for (std::size_t i = begin + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == close)
            return i + 1;
    }
    return std::nullopt;
}

// The end of the comment that starts at text[begin]; comments nest.
std::optional<std::size_t> commentEnd(std::string_view text, std::size_t begin)
{
    int depth = 0;
    // Starts on the opening parenthesis itself, which brings depth to 1. In "(a(b)c)" depth runs
    // 1, 2, 1, 0, and 7 is returned.
    for (std::size_t i = begin; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            return i + 1;
    }
    return std::nullopt;
}

bool tokenize(std::string_view text, std::vector<Token> &tokens, std::string &error)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isSpace(c)) {
            ++i;
            continue;
        }
        // A comment leaves no token but still parts the words around it: "a(x)b" gives two words.
        if (c == '(') {
            const std::optional<std::size_t> end = commentEnd(text, i);
            if (!end) {
                error = "a comment is not closed: " + std::string(text.substr(i));
                return false;
            }
            i = *end;
            continue;
        }
        Token token;
        token.begin = i;
        if (c == '"' || c == '[') {
            const std::optional<std::size_t> end = closingAt(text, i, c == '"' ? '"' : ']');
            if (!end) {
                error = std::string(c == '"' ? "a quoted string" : "a domain literal") +
                        " is not closed: " + std::string(text.substr(i));
                return false;
            }
            token.kind = c == '"' ? Token::Kind::Word : Token::Kind::Literal;
            i = *end;
        } else if (isSpecial(c)) {
            token.kind = Token::Kind::Special;
            ++i;
        } else if (c == ')' || c == ']') {
            error = std::string("a '") + c + "' that nothing opened";
            return false;
        } else if (isControl(c)) {
            error = "a control character stands among the addresses";
            return false;
        } else {
            // The branches above have taken every character that stops this loop, so an atom holds
            // at least one character and i moves on. A stray ')' or ']' ends the atom and is
            // refused at the next pass.
            while (i < text.size() && !isSpace(text[i]) && !isSpecial(text[i]) && !isControl(text[i]) &&
                   text[i] != '(' && text[i] != ')' && text[i] != '"' && text[i] != '[' && text[i] != ']')
                ++i;
        }
        token.end = i;
        token.text = text.substr(token.begin, token.end - token.begin);
        tokens.push_back(token);
    }
    return true;
}

// The text the tokens [first, last) were read from.
std::string sourceOf(std::string_view text, const std::vector<Token> &tokens, std::size_t first, std::size_t last)
{
    if (first >= last)
        return {};
    // Cut from the text in one piece, so error messages show the spaces and comments between the
    // tokens as they were written.
    return std::string(text.substr(tokens[first].begin, tokens[last - 1].end - tokens[first].begin));
}

// The bare address (local@domain) made of tokens [first, last): a local part of words and
// dots, then '@' and a domain of atoms and dots or a domain literal; or a local part alone.
bool bareAddress(std::string_view text, const std::vector<Token> &tokens, std::size_t first, std::size_t last,
                 std::string &address, std::string &error)
{
    const std::string source = sourceOf(text, tokens, first, last);
    bool inDomain = false;
    bool afterWord = false; // the token before was a word or literal, so another must not follow
    bool localPart = false;
    bool domain = false;
    for (std::size_t k = first; k < last; ++k) {
        const Token &token = tokens[k];
        if (token.is('@')) {
            // Refuses a second '@' as well as one with no local part before it.
            if (inDomain || !localPart) {
                error = "\"" + source + "\" is not an address";
                return false;
            }
            inDomain = true;
            afterWord = false;
        } else if (token.is('.')) {
            // After a dot another word may follow: "a.b" is one local part, while "a b" is
            // refused.
            afterWord = false;
        } else if (token.kind == Token::Kind::Special) {
            error = "\"" + source + "\" is not an address (a '" + std::string(token.text) + "' in it)";
            return false;
        } else {
            if (afterWord) {
                error = "\"" + source +
                        "\" is not an address (a name goes before an address in angle brackets: \"Name <address>\")";
                return false;
            }
            // A domain literal may stand only after the '@', a quoted string only before it. Atoms
            // and quoted strings share the kind Word, so the leading quote tells them apart.
            if ((token.kind == Token::Kind::Literal && !inDomain) || (inDomain && token.text.starts_with('"'))) {
                error = "\"" + source + "\" is not an address";
                return false;
            }
            (inDomain ? domain : localPart) = true;
            afterWord = true;
        }
        // Joining the token texts alone drops white space and comments: "a . b @ c" becomes
        // "a.b@c". The caller passes address in empty, as this only appends.
        address += token.text;
    }
    // Without an '@' a local part alone is accepted; with one, a domain has to follow.
    if (!localPart || (inDomain && !domain)) {
        error = "\"" + source + "\" is not an address";
        return false;
    }
    // tokenize() takes quoted strings and domain literals whole, with whatever they contain, so a
    // line break inside quotes is caught only here.
    for (const char c : address) {
        if (isControl(c)) {
            error = "\"" + source + "\" holds a control character";
            return false;
        }
    }
    if (!isValidUtf8(address)) {
        error = "\"" + source + "\" is not UTF-8";
        return false;
    }
    return true;
}

// The address of one member of a list, tokens [first, last): a bare address, or an angle address
// with anything before it (the display name, dropped). nullPath: the member was "<>".
bool memberAddress(std::string_view text, const std::vector<Token> &tokens, std::size_t first, std::size_t last,
                   std::string &address, bool &nullPath, std::string &error)
{
    nullPath = false;
    std::size_t open = first;
    while (open < last && !tokens[open].is('<'))
        ++open;
    if (open == last)
        return bareAddress(text, tokens, first, last, address, error);
    std::size_t close = open + 1;
    while (close < last && !tokens[close].is('>'))
        ++close;
    // The list's reader pairs the brackets, so close < last here.
    if (close + 1 < last) {
        error = "\"" + sourceOf(text, tokens, first, last) + "\" has more after its '>'";
        return false;
    }
    std::size_t inner = open + 1;
    // In "<@r:a@b>" inner moves on to the ':' and then past it, leaving a@b for bareAddress(). The
    // commas between several relays are passed over the same way.
    if (inner < close && tokens[inner].is('@')) { // a source route, "<@relay.example:a@b>"
        while (inner < close && !tokens[inner].is(':'))
            ++inner;
        if (inner == close) {
            error = "\"" + sourceOf(text, tokens, first, last) + "\" is not an address";
            return false;
        }
        ++inner;
    }
    if (inner == close) {
        // Not an error at this level: the flag lets each caller decide what an empty path means,
        // and address stays empty.
        nullPath = true;
        return true;
    }
    return bareAddress(text, tokens, inner, close, address, error);
}

struct Member {
    std::string address;
    bool nullPath = false;
};

bool readList(std::string_view text, std::vector<Member> &members, std::string &error)
{
    std::vector<Token> tokens;
    if (!tokenize(text, tokens, error))
        return false;
    bool inGroup = false;
    bool inAngle = false;
    std::size_t start = 0; // the first token of the member being read
    // Ends the member that runs from start up to the separator at end, then sets start behind that
    // separator. A member without tokens, as between the commas of "a@b,,c@d", is skipped without
    // an error.
    auto finishMember = [&](std::size_t end) {
        if (start < end) {
            Member member;
            if (!memberAddress(text, tokens, start, end, member.address, member.nullPath, error))
                return false;
            members.push_back(std::move(member));
        }
        start = end + 1;
        return true;
    };
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const Token &token = tokens[k];
        // Brackets are tested before the separators, so that nothing inside "<...>" can cut a
        // member in two. This also gives memberAddress() the pairing it counts on.
        if (token.is('<')) {
            if (inAngle) {
                error = "a '<' inside another: " + std::string(text.substr(token.begin));
                return false;
            }
            inAngle = true;
        } else if (token.is('>')) {
            if (!inAngle) {
                error = "a '>' without its '<': " + std::string(text.substr(token.begin));
                return false;
            }
            inAngle = false;
        } else if (inAngle) {
            continue; // a source route's ',' and ':' belong to the address
        } else if (token.is(',')) {
            if (!finishMember(k))
                return false;
        } else if (token.is(';')) {
            // Ends a member outside a group too, as inGroup is not asked: "a@b; c@d" gives two
            // members.
            if (!finishMember(k))
                return false;
            inGroup = false;
        } else if (token.is(':')) {
            // "name:" opens a group; its name is a phrase, dropped.
            for (std::size_t n = start; n < k; ++n) {
                // In "Team: a@b, c@d;" the word Team passes and start moves behind the colon, so
                // the name never reaches memberAddress(). In "a@b: c@d" the first '@' is refused
                // here.
                if (tokens[n].kind != Token::Kind::Word && !tokens[n].is('.')) {
                    error = "\"" + sourceOf(text, tokens, start, k + 1) + "\" is not a group's name";
                    return false;
                }
            }
            if (inGroup) {
                error = "a group inside a group: " + sourceOf(text, tokens, start, k + 1);
                return false;
            }
            inGroup = true;
            start = k + 1;
        }
    }
    if (inAngle) {
        error = "a '<' without its '>': " + std::string(text);
        return false;
    }
    // A group left open at the end is taken as closed there.
    return finishMember(tokens.size());
}
} // namespace

AddressList parseAddressList(std::string_view text)
{
    AddressList list;
    std::vector<Member> members;
    // The addresses are filled in only after the whole text has been read, so one bad member
    // leaves the list empty, with the error set.
    if (!readList(text, members, list.error))
        return list;
    for (Member &member : members) {
        // A "<>" is left out without an error, so a list of nothing else comes back empty with no
        // error.
        if (!member.nullPath)
            list.addresses.push_back(std::move(member.address));
    }
    return list;
}

SingleAddress parseSingleAddress(std::string_view text)
{
    SingleAddress single;
    std::vector<Member> members;
    if (!readList(text, members, single.error))
        return single;
    // "<>" counts as a member here: it gives an empty address and no error, whereas empty text is
    // an error. Callers have to look at error to tell the two apart.
    if (members.size() != 1) {
        single.error = members.empty() ? "no address in \"" + std::string(text) + "\""
                                       : "more than one address in \"" + std::string(text) + "\"";
        return single;
    }
    single.address = std::move(members.front().address);
    return single;
}

namespace {
bool isAtext(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The dot is not among these, so displayName() puts a name such as "J. Smith" in quotes.
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

std::string base64(std::string_view bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The last group may have one or two bytes; zeros fill the value and '=' replaces the
        // characters that hold no input. "Hi" gives n = 2 and the value 0x486900, which is written
        // as "SGk=".
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k)
            value = (value << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? Alphabet[(value >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return text;
}
} // namespace

std::string displayName(std::string_view name, std::string_view lineEnd)
{
    bool words = false;
    bool ascii = true;
    bool plain = true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        ascii = ascii && byte < 0x80;
        words = words || isAtext(c);
        plain = plain && (c == ' ' || isAtext(c));
    }
    // An empty name or one of spaces alone has no words, so it goes on to the quoted form: an
    // empty name becomes a pair of quotes.
    if (plain && words)
        return std::string(name);
    if (ascii) {
        std::string quoted = "\"";
        for (const char c : name) {
            // Both characters have a meaning inside a quoted string, so each gets a backslash
            // before it.
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        return quoted + '"';
    }
    // Encoded words of at most 75 characters: 45 bytes of whole characters in each.
    constexpr std::size_t WordBytes = 45;
    std::string encoded;
    std::string_view rest = name;
    // 45 bytes make 60 base64 characters; with the 10 before and 2 after them a word has 72.
    // Another three bytes would make it 76, over the limit.
    while (!rest.empty()) {
        std::size_t length = 0;
        while (length < rest.size()) {
            const std::size_t step = firstCharacter(rest.substr(length)).length;
            // Characters are not split between words: after 44 bytes, one of two bytes would make
            // 46, so it starts the next word. The test for length > 0 lets the first character in
            // whatever its size, so that no word is left empty.
            if (length > 0 && length + step > WordBytes)
                break;
            length += step;
        }
        // The line end and space fold the header between two words. Mail readers drop white space
        // between adjacent encoded words, so the name is shown unbroken.
        if (!encoded.empty())
            encoded += std::string(lineEnd) + ' ';
        encoded += "=?UTF-8?B?" + base64(rest.substr(0, length)) + "?=";
        rest.remove_prefix(length);
    }
    return encoded;
}

} // namespace parcelwick::sendmail
