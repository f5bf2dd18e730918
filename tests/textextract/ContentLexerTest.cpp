// The content-stream lexer, the operand list and the CMap tokenizer.

#include "pdf/content/textextract/ContentLexer.h"

#include <gtest/gtest.h>

using namespace tessivo::pdf::textextract;

namespace {

// Runs the lexer over the data and returns its tokens with the closing tkEnd included, so a full
// result is one longer than the number of real tokens. Callers rely on that when they check sizes
// or look at tokens[1].
std::vector<TOBJBuf> lex(const QByteArray& data)
{
    TPDFContentsObject lexer;
    std::vector<TOBJBuf> tokens;
    // Positions count from 1: the first byte of the data is at 1, and NextToken moves pos on
    // through the reference.
    int32_t pos = 1;
    // The bound turns a lexer that stops advancing into a failed comparison instead of a test that
    // hangs; the list then has no tkEnd at its end.
    for (int guard = 0; guard < 1000; ++guard) {
        TOBJBuf t;
        lexer.NextToken(data, pos, t);
        tokens.push_back(t);
        if (t.Kind == tkEnd)
            break;
    }
    return tokens;
}

} // namespace

TEST(ContentLexer, SingleTokens)
{
    // A missing or bad second hex digit counts as zero, so <7> gives 0x70 and <4Z> gives 0x40. In
    // names a # needs a valid first digit to be decoded: #4G becomes 0x40, while #G1 stays as
    // written. Integers stop at the 32-bit range: -2147483648 is still tkInteger, 2147483648 is
    // already tkReal. The text holding a zero byte is built with its length, since a plain literal
    // would be cut at that byte.
    const struct {
        QByteArray input;
        uint8_t kind;
        QByteArray text;
        double number;
    } cases[] = {
        {"(a\\(b\\)c)", tkString, "a(b)c", 0},
        {"(\\101)", tkString, "A", 0},
        {"(x\\0y)", tkString, QByteArray("x\0y", 3), 0},
        {"(a(b)c)", tkString, "a(b)c", 0},
        {"(\\n\\r\\t\\b\\f\\q)", tkString, "\n\r\t\b\fq", 0},
        {"(a\\\r\nb)", tkString, "ab", 0},
        {"(a\\\nb)", tkString, "ab", 0},
        {"(unterminated", tkString, "unterminated", 0},
        {"<414243>", tkString, "ABC", 0},
        {"<414243", tkString, "ABC", 0},
        {"<7>", tkString, "\x70", 0},
        {"<41 4 2>", tkString, "AB", 0},
        {"<4Z>", tkString, "\x40", 0},
        {"/A#42", tkName, "AB", 0},
        {"/A#G1", tkName, "A#G1", 0},
        {"/A#4G", tkName, "A\x40", 0},
        {"/", tkName, "", 0},
        {"-.5", tkReal, "-.5", -0.5},
        {"5.", tkReal, "5.", 5.0},
        {"42", tkInteger, "42", 42},
        {"-17", tkInteger, "-17", -17},
        {"+3", tkInteger, "+3", 3},
        {"-", tkInteger, "-", 0},
        {".", tkReal, ".", 0},
        {"4294967296", tkReal, "4294967296", 4294967296.0},
        {"-2147483648", tkInteger, "-2147483648", -2147483648.0},
        {"2147483648", tkReal, "2147483648", 2147483648.0},
        {"true", tkBoolean, "true", 0},
        {"null", tkNull, "null", 0},
        {"BT", tkOperator, "BT", 0},
        {"T*", tkOperator, "T*", 0},
        {"\"", tkOperator, "\"", 0},
        {"<<", tkOperator, "<<", 0},
        {">>", tkOperator, ">>", 0},
        {"[", tkBracket, "[", 0},
        {"]", tkBracket, "]", 0},
        {")", tkError, ")", 0},
        {"{", tkError, "{", 0},
        {">", tkError, ">", 0},
        {"% only a comment", tkEnd, "", 0},
        {"", tkEnd, "", 0},
    };
    for (const auto& c : cases) {
        const auto tokens = lex(c.input);
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(tokens[0].Kind, c.kind) << c.input.constData();
        EXPECT_EQ(tokens[0].Text, c.text) << c.input.constData();
        // The number column is a mere filler 0 for the other kinds, so it is compared for numeric
        // tokens only.
        if (c.kind == tkInteger || c.kind == tkReal) {
            EXPECT_DOUBLE_EQ(tokens[0].Number(), c.number) << c.input.constData();
        }
        // A tkEnd in second place proves the whole input went into one token. When the input
        // itself gives tkEnd, the list has no second element to look at.
        if (c.kind != tkEnd) {
            EXPECT_EQ(tokens[1].Kind, tkEnd) << c.input.constData();
        }
    }
}

TEST(ContentLexer, StreamOfTokens)
{
    // Tokens here often touch without white space: the slash ends BT, the carriage return ends the
    // comment, and -20 stands between two strings. Names and strings arrive without their slash or
    // parentheses.
    const auto tokens = lex("BT/F1 12 Tf%comment\r72 712 Td[(A)-20(B)]TJ ET");
    const QByteArray expected[] = {"BT", "F1", "12", "Tf", "72", "712", "Td", "[", "A", "-20", "B", "]", "TJ", "ET"};
    ASSERT_EQ(tokens.size(), std::size(expected) + 1);
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(tokens[i].Text, expected[i]) << i;
    // An overlong word is kept to its first 129 bytes and read whole.
    const auto longWord = lex(QByteArray(300, 'x') + " Tj");
    // The cut word, Tj and tkEnd: the bytes beyond the limit must not come back as a second word.
    ASSERT_EQ(longWord.size(), 3u);
    EXPECT_EQ(longWord[0].Text.size(), kMaxWordLength);
    EXPECT_EQ(longWord[1].Text, "Tj");
}

TEST(ContentLexer, InlineImageDataIsSkippedToItsEnd)
{
    // EI ends the data only as a word of its own, so EIEI and xEI are passed over; the end of the
    // data also closes it. Without an EI the skip reports false and leaves no text to read.
    const struct {
        QByteArray data;
        bool found;
        QByteArray next;
    } cases[] = {
        {" \x01\x02 BT (x) EI Q", true, "Q"},
        {" EIEI xEI EI\nQ", true, "Q"},
        {" ab\nEI", true, ""},
        {" no end here", false, ""},
    };
    for (const auto& c : cases) {
        TPDFContentsObject lexer;
        int32_t pos = 1;
        EXPECT_EQ(lexer.SkipInlineImageData(c.data, pos), c.found) << c.data.constData();
        TOBJBuf t;
        // Reads on from the pos the skip left, which shows where it stopped.
        lexer.NextToken(c.data, pos, t);
        EXPECT_EQ(t.Text, c.next) << c.data.constData();
    }
}

TEST(ContentLexer, OperandList)
{
    TPDFPageCmdList list;
    EXPECT_EQ(list.GetOperator(), QByteArray());
    TOBJBuf n;
    n.Kind = tkInteger;
    n.IntValue = 7;
    list.Add(n);
    // Operands alone give no operator; the name appears once a tkOperator entry is added.
    EXPECT_EQ(list.GetOperator(), QByteArray());
    TOBJBuf r;
    r.Kind = tkReal;
    r.RealValue = 2.5;
    list.Add(r);
    TOBJBuf op;
    op.Kind = tkOperator;
    op.Text = "Td";
    list.Add(op);
    EXPECT_EQ(list.GetOperator(), QByteArray("Td"));
    // GetNumber takes the value by kind: IntValue 7 comes back as 7.0, RealValue as it is.
    EXPECT_DOUBLE_EQ(list.GetNumber(0), 7.0);
    EXPECT_DOUBLE_EQ(list.GetNumber(1), 2.5);
    // The operator fills a slot too, so three entries have indexes 0 to 2 and 3 is the first
    // outside.
    EXPECT_THROW(list.Get(3), std::out_of_range);
    EXPECT_THROW(list.Get(-1), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(PSTokenizer, Tokens)
{
    // Unlike the content lexer, this tokenizer keeps the delimiters in its tokens. A < runs to the
    // first >, so a whole dictionary up to there is one token and its second > is left as another.
    const struct {
        QByteArray text;
        std::vector<QByteArray> tokens;
    } cases[] = {
        {"/CIDInit /ProcSet findresource begin",
         {"/CIDInit", "/ProcSet", "findresource", "begin"}},
        {"1 beginbfrange <20> <22> <0041> endbfrange",
         {"1", "beginbfrange", "<20>", "<22>", "<0041>", "endbfrange"}},
        {"<</Registry (Adobe) >>", {"<</Registry (Adobe) >", ">"}},
        {"(a\\)b) [<01> <02>]", {"(a\\)b)", "[", "<01>", "<02>", "]"}},
        {"% comment\n usecmap %x\r end", {"usecmap", "end"}},
        {"<unterminated", {"<unterminated"}},
        {") { }", {")", "{", "}"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TPSTokenizer tokenizer(c.text);
        std::vector<QByteArray> got;
        QByteArray token;
        while (tokenizer.NextToken(token))
            got.push_back(token);
        // The call that returns false must also empty the token, not leave the last one in it.
        EXPECT_TRUE(token.isEmpty());
        EXPECT_EQ(got, c.tokens) << c.text.constData();
    }
    // A token is kept to 255 bytes; the rest is read and dropped.
    TPSTokenizer tokenizer(QByteArray(400, 'a') + " b");
    QByteArray token;
    ASSERT_TRUE(tokenizer.NextToken(token));
    EXPECT_EQ(token.size(), 255);
    ASSERT_TRUE(tokenizer.NextToken(token));
    EXPECT_EQ(token, "b");
}
