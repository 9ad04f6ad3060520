/*
 * Pins how HTML is reduced to its visible text and which replies count as web pages at all. One
 * table compares exact node lists, order included; the other checks combine the declared content
 * type with the bytes.
 */
#include "utils/text/html_text.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(HtmlText, visibleTextNodesInOrder)
{
    // Whitespace-only nodes vanish, and a tag ends at the first > outside quotes. A < that starts
    // no tag stays text, as in 3<4, while an unknown or unfinished entity is kept as written.
    const struct
    {
        const char* html;
        QStringList nodes;
    } cases[] = {
        { "<html><head><title> 标题 </title><style>p { x: 1 }</style></head><body><p>一</p>  "
          "<p>二<br>三</p></body>",
            { "标题", "一", "二", "三" } },
        { "<script type=\"text/javascript\">if (a < b) { x = '</p>'; }</script>后", { "后" } },
        { "<SCRIPT>x</SCRIPT ><p>可见</p>", { "可见" } },
        { "<!-- 注释 <p>不显示</p> -->文字<!DOCTYPE html><?xml version=\"1.0\"?>", { "文字" } },
        { "<a title=\"a > b\" href='c>d'>链接</a>", { "链接" } },
        { "&lt;标签&gt; &amp;&nbsp;&#20320;&#x597d; &unknown; &amp",
            { "<标签> &\u00a0你好 &unknown; &amp" } },
        { "a < b and 3<4", { "a < b and 3<4" } },
        { "<p>未闭合", { "未闭合" } },
        { "<p unterminated", {} },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_text_nodes(QString::fromUtf8(c.html)), c.nodes) << c.html;
}

TEST(HtmlText, onlyWebPagesCount)
{
    EXPECT_TRUE(looks_like_html("<p>x</p>", "text/html; charset=utf-8"));
    EXPECT_TRUE(looks_like_html("<p>x</p>", "Application/XHTML+XML"));
    EXPECT_TRUE(looks_like_html("<p>x</p>", ""));
    EXPECT_FALSE(looks_like_html("{}", "application/json"));
    // The length 8 is given because the literal holds a NUL: 3 bytes for the opening tag, 1 NUL, 4
    // for the closing tag. Without it the array would end after the opening tag.
    EXPECT_FALSE(looks_like_html(QByteArray("<p>\0</p>", 8), "text/html"));
}
