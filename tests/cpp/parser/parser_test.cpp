// Text to tree: a table of documents and the trees they must give, then the
// directives, flags and the behaviours a table cannot show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree.hpp"
#include "volp/parser.hpp"

namespace volp {
namespace {

using test::arr;
using test::describe;
using test::obj;
using test::str;

struct TreeCase {
  const char* name;
  std::string text;
  Value expected;
};

// Parses each case, with directives on unless told otherwise, and compares the whole root with ==.
// A failure prints the case name with both trees through describe. Because EXPECT_TRUE does not
// stop the test, every case in the table runs even after a mismatch.
void expect_trees(const std::vector<TreeCase>& cases, bool directives = true) {
  for (const auto& c : cases) {
    ParseResult r = parse_with(c.text, directives);
    EXPECT_TRUE(r.root == c.expected) << c.name << "\n  got  " << describe(r.root) << "\n  want "
                                      << describe(c.expected);
  }
}

// The table pins several rules. Scalars are cast by their text. The last write to a key wins. A
// key without a value becomes an empty object, or a list when the next deeper line is a dash.
// Hints cast the value: "yes" under bool gives false, "abc" under int gives 0, and a string hint
// keeps the quotes. A key replaced by a scalar cannot hold its later nested lines, so "c 2" lands
// beside it at the top.
TEST(Parser, KeysAndNesting) {
  expect_trees({
      {"empty document", "", obj({})},
      {"blank lines only", "\n  \n\t\n", obj({})},
      {"scalars", "s text here\ni 42\nf 0.75\nb false\nn null\nq \"x y\"",
       obj({{"s", str("text here")}, {"i", 42}, {"f", 0.75}, {"b", false}, {"n", Value(Null{})},
            {"q", str("x y")}})},
      {"last write wins", "a 1\na 2", obj({{"a", 2}})},
      {"empty value then nothing", "a", obj({{"a", obj({})}})},
      {"empty value then deeper key", "a\n  b 1", obj({{"a", obj({{"b", 1}})}})},
      {"empty value then deeper dash", "a\n  - x", obj({{"a", arr({str("x")})}})},
      {"empty value then same-level key", "a\nb 1", obj({{"a", obj({})}, {"b", 1}})},
      {"dedent returns to the right level", "a\n  b\n    c 1\n  d 2\ne 3",
       obj({{"a", obj({{"b", obj({{"c", 1}})}, {"d", 2}})}, {"e", 3}})},
      {"uneven indents", "a\n    b 1\n  c 2", obj({{"a", obj({{"b", 1}, {"c", 2}})}})},
      {"tabs indent", "a\n\tb 1", obj({{"a", obj({{"b", 1}})}})},
      {"key replaced by a scalar drops its nested lines", "a\n  b 1\na 5\n  c 2",
       obj({{"a", 5}, {"c", 2}})},
      {"reserved keys are dropped", "__proto__ 1\nprototype 2\nconstructor 3\nok 4", obj({{"ok", 4}})},
      {"reserved key opens nothing", "__proto__\n  x 1", obj({{"x", 1}})},
      {"rejected lines are skipped", "(x) 1\n:a 2\n[b] 3\n.c 4\n- d\nok 5", obj({{"ok", 5}})},
      {"key with hint", "port(int) 8080\nratio(float) 1e3\nflag(bool) yes\nname(string) \"q\"\nn(int) abc",
       obj({{"port", 8080}, {"ratio", 1000.0}, {"flag", false}, {"name", str("\"q\"")}, {"n", 0}})},
      {"hinted key with empty value is still a container", "a(int)\n  b 1", obj({{"a", obj({{"b", 1}})}})},
      {"constraints and markers do not change the value",
       "port(int)[min:1, max:65535]:env:default 8080", obj({{"port", 8080}})},
      {"static markers keep the value", "port:env:default 8080", obj({{"port", 8080}})},
      {"inherit takes the value as its argument", "child:inherit base", obj({{"child", obj({})}})},
      {"CRLF line ends", "a 1\r\nb\r\n  c x\r\n", obj({{"a", 1}, {"b", obj({{"c", str("x")}})}})},
      {"only one CR is dropped", "a x\r\r", obj({{"a", str("x")}})},
  });
}

TEST(Parser, CommentsAndWhitespace) {
  expect_trees({
      {"comment lines", "# c\n// d\n  # e\na 1", obj({{"a", 1}})},
      {"trailing comments", "a 1 # one\nb http://x/y // note\nc x#y", obj({{"a", 1}, {"b", str("http://x/y")},
                                                                        {"c", str("x#y")}})},
      {"quotes do not protect a comment", "c \"a # b\"", obj({{"c", str("\"a")}})},
      {"block comment", "a 1\n###\nb 2\n  c 3\n###\nd 4", obj({{"a", 1}, {"d", 4}})},
      {"unclosed block comment", "a 1\n###\nb 2", obj({{"a", 1}})},
      {"### with text is a plain comment", "### x\nb 2", obj({{"b", 2}})},
      {"unicode spaces trimmed", "\xE3\x80\x80" "a 1\xC2\xA0\n" "b \xE2\x80\x83" "2\xE2\x80\xA8",
       obj({{"a", 1}, {"b", str("\xE2\x80\x83" "2")}})},
      {"unicode indent counts bytes", "k\n\xE3\x80\x80x 1\n   y 2\n  z 3",
       obj({{"k", obj({{"x", 1}, {"y", 2}, {"z", 3}})}})},
      {"no-break space inside a key", "a\xC2\xA0" "b 1", obj({{"a\xC2\xA0" "b", 1}})},
  });
}

// An item becomes an object only when a deeper content line follows it. The item's first line then
// becomes a key if it parses as one; otherwise it is kept under _value, as "(x) 1" is. In "a\n- x"
// the look-ahead makes a a list. The dash at indent 0 is not deeper than a, so it closes that list
// and is then skipped as a rejected line. :random opens a list only when it has arguments.
TEST(Parser, Lists) {
  expect_trees({
      {"plain items are cast",
       "l\n  - 1\n  - 2.5\n  - true\n  - null\n  - \"x y\"\n  - -\n  - a # c\n  - x(int) 5",
       obj({{"l", arr({Value(1), Value(2.5), Value(true), Value(Null{}), str("x y"), str("-"), str("a"),
                       str("x(int) 5")})}})},
      {"only items with deeper lines become objects",
       "servers\n  - name web\n    port 80\n  - name db",
       obj({{"servers", arr({obj({{"name", str("web")}, {"port", 80}}), str("name db")})}})},
      {"first line of an object item",
       "l\n  - (x) 1\n    k 1\n  - n(int) 5\n    k 2\n  - e\n    k 3\n  - e:env 7\n    k 4",
       obj({{"l", arr({obj({{"_value", str("(x) 1")}, {"k", 1}}), obj({{"n", 5}, {"k", 2}}),
                       obj({{"e", obj({})}, {"k", 3}}), obj({{"e", 7}, {"k", 4}})})}})},
      {"deeper comment or dash does not make an object", "l\n  - a\n    # c\n  - b\n    - c",
       obj({{"l", arr({str("a"), str("b"), str("c")})}})},
      {"deeper // comment does not make an object", "l\n  - a\n    // c\n  - b\n    //\n  - c // d",
       obj({{"l", arr({str("a"), str("b"), str("c")})}})},
      {"one-byte deeper line makes an object", "l\n  - a\n    x", obj({{"l", arr({obj({{"a", obj({})}, {"x", obj({})}})})}})},
      {"dash at the list's own indent closes it", "a\n- x\nb 1", obj({{"a", arr({})}, {"b", 1}})},
      {"list closed by a key line", "l\n  - 1\nk 2\n  - 3", obj({{"l", arr({1})}, {"k", 2}})},
      {"nested list inside an item closes the outer list",
       "outer\n  - name a\n    inner\n      - 1\n  - 2",
       obj({{"outer", arr({obj({{"name", str("a")}, {"inner", arr({1})}})})}})},
      {"items of a list under an item", "l\n  - a\n    sub\n      - x\n      - y\n    k 1",
       obj({{"l", arr({obj({{"a", obj({})}, {"sub", arr({str("x"), str("y")})}, {"k", 1}})})}})},
      {"item grown by a deeper dash keeps its object",
       "l\n  - a\n    k 1\n    - b\n    m 2",
       obj({{"l", arr({obj({{"a", obj({})}, {"k", 1}, {"m", 2}}), str("b")})}})},
      {"replaced list drops later items", "items\n    - a\n      x 1\n  items 5\n    - b",
       obj({{"items", 5}})},
      {"random with weights opens a list", "pick:random 70 20 10\n  - red\n  - green",
       obj({{"pick", arr({str("red"), str("green")})}})},
      {"random without weights keeps its value", "pick:random red blue", obj({{"pick", str("red blue")}})},
      {"join with empty value is a list even without items", "tags:join\nother 1",
       obj({{"tags", arr({})}, {"other", 1}})},
      {"unique opens a list", "u:unique\n  - 1\n  - 1", obj({{"u", arr({1, 1})}})},
      {"geo with a value", "where:geo here", obj({{"where", str("here")}})},
      {"a list marker replaces the open list", "a\n  - 1\n  b:join\n    - 2\n  - 3",
       obj({{"a", arr({1})}, {"b", arr({2})}})},
  });
}

// A key with no value looks past what is not content (blank lines, comments,
// comment regions, directive lines) to decide between a list and an object;
// an item looks past the same lines to decide whether it is an object.
TEST(Parser, LookAheadPassesOverLinesThatAreNotContent) {
  // In "comment region holding a dash", the hidden dash is inside ### and is not seen, so a
  // becomes an object from "k 1". Only exact directive words are passed over: "!lockx 1" is
  // content and makes a an object.
  expect_trees({
      {"comment before the items", "servers\n  # primary\n  - a.example\n  - b.example",
       obj({{"servers", arr({str("a.example"), str("b.example")})}})},
      {"comment at the margin", "a\n# c\n  - x", obj({{"a", arr({str("x")})}})},
      {"slash comment and blank lines", "a\n  // c\n\n  \n  - x", obj({{"a", arr({str("x")})}})},
      {"comment region holding a dash", "a\n###\n  - hidden\n###\n  k 1", obj({{"a", obj({{"k", 1}})}})},
      {"comment region before the items", "a\n###\n  k 1\n###\n  - x", obj({{"a", arr({str("x")})}})},
      {"directive lines", "a\n  !lock\n#!mode:active\n  !include x.volp\n  - x", obj({{"a", arr({str("x")})}})},
      {"a key line that looks like a directive is content", "a\n  !lockx 1\n  - x",
       obj({{"a", obj({{"!lockx", 1}})}})},
      {"comment under an item", "l\n  - name web\n    # note\n    port 80\n  - name db",
       obj({{"l", arr({obj({{"name", str("web")}, {"port", 80}}), str("name db")})}})},
      {"comment region under an item", "l\n  - a\n    ###\n    k 1\n    ###\n  - b",
       obj({{"l", arr({str("a"), str("b")})}})},
      {"comment under an empty key at the end", "a\n  # only a note", obj({{"a", obj({})}})},
  });
  // With directives off, "!" lines are skipped altogether, also by the look-ahead.
  expect_trees({{"bang line with directives off", "a\n  !x\n  - y", obj({{"a", arr({str("y")})}})}}, false);
  // An indented !lock is still a directive: it sets locked, while the look-ahead passes over it to
  // the dash.
  EXPECT_TRUE(parse_with("a\n  !lock\n  - x").locked);
}

// A "|" block trims every line. A "|+" block removes at most the first line's indent and drops
// trailing whitespace. With a base indent of 4, "  b" loses its 2 spaces, giving "b", and "
// c" loses 4, giving "  c". Blank and comment lines are skipped, and directives still act inside a
// block. A hint does not cast block text, so "5" stays a string. When the base indent of 2 falls
// inside the three-byte wide space, the character is kept whole.
TEST(Parser, TextBlocks) {
  expect_trees({
      {"block skips blank and comment lines", "text |\n  one\n\n  # two\n  three",
       obj({{"text", str("one\nthree")}})},
      {"keep-indent block", "text |+\n  a\n    b", obj({{"text", str("a\n  b")}})},
      {"keep-indent cuts at most the base indent", "t |+\n    a\n  b\n      c",
       obj({{"t", str("a\nb\n  c")}})},
      {"keep-indent drops trailing whitespace", "t |+\n  a  \n   b\t", obj({{"t", str("a\n b")}})},
      {"plain block trims every line", "t |\n  a  \n      b", obj({{"t", str("a\nb")}})},
      {"block closed by a dedent", "o\n  t |\n    x\n    y\n  k 1",
       obj({{"o", obj({{"t", str("x\ny")}, {"k", 1}})}})},
      {"block without content", "t |\nk 1", obj({{"t", str("")}, {"k", 1}})},
      {"block at end of input", "t |\n  x", obj({{"t", str("x")}})},
      {"block keeps list and key syntax as text", "t |\n  - a\n  k: v # not a comment?",
       obj({{"t", str("- a\nk: v # not a comment?")}})},
      {"hinted block", "t(int) |\n  5", obj({{"t", str("5")}})},
      {"directive inside a block is a directive", "t |\n  a\n  !lock\n  b", obj({{"t", str("a\nb")}})},
      {"block comment inside a block", "t |\n  a\n  ###\n  b\n  ###\n  c", obj({{"t", str("a\nc")}})},
      {"keep-indent cut inside a wide space keeps the character",
       "t |+\n  a\n\xE3\x80\x80" "b", obj({{"t", str("a\n\xE3\x80\x80" "b")}})},
  });
}

// A key keeps the position of its first write. Replacing b with 3 leaves b first, and nested keys
// also follow document order.
TEST(Parser, OrderFollowsTheDocumentAndReplacesInPlace) {
  Object root = parse_root("b 1\na 2\nc\n  z 1\n  y 2\nb 3");
  std::vector<std::string> keys;
  for (const auto& e : root) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(root.find("b")->as_int(), 3);
  const Object& c = root.find("c")->as_object();
  EXPECT_EQ(c.entry_at(0).key, "z");
  EXPECT_EQ(c.entry_at(1).key, "y");
}

// 500 keys in one object exercise its index. Rewriting k7 replaces the value in place, so the size
// stays 500 and the lookup finds the new "x".
TEST(Parser, WideObjectsUseTheirIndex) {
  std::string text = "o\n";
  for (int i = 0; i < 500; ++i) text += "  k" + std::to_string(i) + " " + std::to_string(i) + "\n";
  text += "  k7 x\n";
  Object root = parse_root(text);
  const Object& o = root.find("o")->as_object();
  ASSERT_EQ(o.size(), 500u);
  EXPECT_EQ(o.find("k499")->as_int(), 499);
  EXPECT_EQ(o.find("k7")->as_string(), "x");
}

// A document with no directives sets no flag and fills no list. An indented "!tool" still counts
// as a directive.
TEST(Directives, FlagsAndModes) {
  ParseResult none = parse_with("a 1");
  EXPECT_FALSE(none.active || none.locked || none.tool || none.schema || none.llm);
  EXPECT_TRUE(none.includes.empty());
  EXPECT_TRUE(none.uses.empty());
  EXPECT_TRUE(none.metadata.empty());

  ParseResult all = parse_with("!llm\n!lock\n  !tool\n!schema\n!active\na 1");
  EXPECT_TRUE(all.llm && all.locked && all.tool && all.schema && all.active);
  EXPECT_TRUE(all.root == obj({{"a", 1}}));

  // #!mode must match exactly. "Active" fails, an empty mode switches active off, a later "static"
  // switches it off again, and text after a second colon is ignored. A directive between ### lines
  // still takes effect.
  EXPECT_TRUE(parse_with("#!mode: active").active);
  EXPECT_TRUE(parse_with("#!mode:active:extra").active);
  EXPECT_FALSE(parse_with("#!mode: active\n#!mode: static").active);
  EXPECT_FALSE(parse_with("!active\n#!mode: Active").active);
  EXPECT_FALSE(parse_with("!active\n#!mode:").active);
  EXPECT_TRUE(parse_with("###\n!active\n###").active);

  // Not exact: an ordinary key line.
  ParseResult extra = parse_with("!active now\n!foo bar\n!include\n!use");
  EXPECT_FALSE(extra.active);
  EXPECT_TRUE(extra.root == obj({{"!active", str("now")}, {"!foo", str("bar")}, {"!include", obj({})},
                                 {"!use", obj({})}}))
      << describe(extra.root);
}

TEST(Directives, IgnoredWhenOff) {
  // With directives off, !active and #!mode set nothing, and !include is not recorded. "!foo bar"
  // adds no key, and inside a block "!x" is plain text.
  ParseResult r = parse_with("!active\n!foo bar\n#!mode: active\n!include x.volp\na 1\nt |\n  !x\n", false);
  EXPECT_FALSE(r.active);
  EXPECT_TRUE(r.includes.empty());
  EXPECT_TRUE(r.root == obj({{"a", 1}, {"t", str("!x")}})) << describe(r.root);
}

TEST(Directives, IncludesAndUses) {
  // The include after "key 1" is still recorded, and no directive line adds a key to the root.
  ParseResult r = parse_with(
      "!include conf/base.volp\n"
      "!include x.volp shared\n"
      "!include x.volp   my alias \n"
      "!include dir\\y.VOLP\n"
      "!include z.Volp\n"
      "!include a/\n"
      "!include p\tq\n"
      "!use @org/tools\n"
      "!use @org/tools as t\n"
      "!use tools\n"
      "!use @solo\n"
      "!use @a/b as c as d\n"
      "key 1\n"
      "!include late.volp\n");
  // The alias defaults to the file name without any directory. The extension is stripped for
  // ".volp" and ".VOLP" but not for ".Volp". A backslash separates directories, as in
  // "dir\\y.VOLP" giving "y". "a/" gives an empty alias. A tab splits path from alias, as a space
  // does, and the alias keeps its inner spaces while its outer ones are trimmed.
  std::vector<Include> want_inc = {{"conf/base.volp", "base"}, {"x.volp", "shared"}, {"x.volp", "my alias"},
                                   {"dir\\y.VOLP", "y"},       {"z.Volp", "z.Volp"},   {"a/", ""},
                                   {"p", "q"},                 {"late.volp", "late"}};
  EXPECT_EQ(r.includes, want_inc);
  // A use without an alias takes its last path segment; "@solo" keeps its whole text. "tools",
  // without "@", records nothing. Only the first "as" splits, so the alias of "@a/b as c as d" is
  // "c as d".
  std::vector<UseDirective> want_use = {
      {"@org/tools", "tools"}, {"@org/tools", "t"}, {"@solo", "@solo"}, {"@a/b", "c as d"}};
  EXPECT_EQ(r.uses, want_use);
  EXPECT_TRUE(r.root == obj({{"key", 1}})) << describe(r.root);
}

std::string level_key(int level) {
  std::string key = "k";
  key += std::to_string(level);
  return key;
}

// Deeper nesting than the stack holds: the object at level 128 is created
// but never entered, so what was meant for deeper levels lands at 127.
TEST(Limits, StackDepth) {
  // Line n has n-1 spaces of indent, so each key nests one level under the one before it. The leaf
  // sits at indent 200, deeper than all of them.
  std::string text;
  for (int level = 1; level <= 200; ++level) {
    text += std::string(static_cast<size_t>(level - 1), ' ') + level_key(level) + "\n";
  }
  text += std::string(200, ' ') + "leaf 1\n";
  Object root = parse_root(text);
  const Object* at = &root;
  // Only levels 1 to 127 are entered. Walking them leaves `at` on the deepest object that received
  // lines.
  for (int level = 1; level <= 127; ++level) {
    const Value* next = at->find(level_key(level));
    ASSERT_TRUE(next && next->is_object()) << level;
    at = &next->as_object();
  }
  // `at` is the level-127 object: it holds k128 (empty) and everything deeper.
  ASSERT_TRUE(at->find("k128"));
  EXPECT_TRUE(at->find("k128")->as_object().empty());
  // The level-127 object holds 73 keys, k128 through k200, plus leaf, for 74 entries.
  EXPECT_EQ(at->size(), 74u);  // k128 .. k200 and leaf
  EXPECT_TRUE(at->find("k200"));
  EXPECT_EQ(at->find("leaf")->as_int(), 1);

  // List items hit the same bound: with the stack full, an object item is
  // added but not entered, and its deeper lines land in the level-127 object.
  std::string lists;
  // Here the list l is the only key at level 128, inside k127. Its items sit one and two spaces
  // deeper.
  for (int level = 1; level <= 127; ++level) {
    lists += std::string(static_cast<size_t>(level - 1), ' ') + level_key(level) + "\n";
  }
  lists += std::string(127, ' ') + "l\n";
  lists += std::string(128, ' ') + "- a\n";
  lists += std::string(129, ' ') + "in 1\n";
  lists += std::string(128, ' ') + "- b\n";
  lists += std::string(129, ' ') + "in 2\n";
  Object lroot = parse_root(lists);
  const Object* o = &lroot;
  for (int level = 1; level <= 127; ++level) o = &o->find(level_key(level))->as_object();
  // Both items are added as objects holding only their first-line key. Their "in" lines land
  // beside l, and the second write wins with 2.
  EXPECT_TRUE(Value(*o) == obj({{"l", arr({obj({{"a", obj({})}}), obj({{"b", obj({})}})})}, {"in", 2}}))
      << describe(Value(*o));

  // One level less and the items are entered.
  std::string entered;
  // With the chain one level shorter, the list item can still be entered, so "in 1" goes into the
  // item object.
  for (int level = 1; level <= 126; ++level) {
    entered += std::string(static_cast<size_t>(level - 1), ' ') + level_key(level) + "\n";
  }
  entered += std::string(126, ' ') + "l\n";
  entered += std::string(127, ' ') + "- a\n";
  entered += std::string(128, ' ') + "in 1\n";
  Object eroot = parse_root(entered);
  o = &eroot;
  for (int level = 1; level <= 126; ++level) o = &o->find(level_key(level))->as_object();
  EXPECT_TRUE(Value(*o) == obj({{"l", arr({obj({{"a", obj({})}, {"in", 1}})})}})) << describe(Value(*o));
}

}  // namespace
}  // namespace volp
