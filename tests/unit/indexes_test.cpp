// Reading the declared indexes out of a schema's text, and the statements that add them.
#include <gtest/gtest.h>

#include "ledger/indexes.h"

using namespace tarnovel::ledger;

namespace {

std::string describe(const std::vector<DeclaredIndex>& list) {
    std::string out;
    for (const DeclaredIndex& i : list) {
        out += i.table + "." + i.name + (i.unique ? " unique" : "") + " (";
        for (size_t c = 0; c < i.columns.size(); ++c) out += (c ? "|" : "") + i.columns[c];
        out += "); ";
    }
    return out;
}

TEST(DeclaredIndexes, ReadFromTheCreateStatements) {
    struct Case {
        const char* schema;
        const char* indexes;
    } cases[] = {
        {"CREATE TABLE IF NOT EXISTS a (id BIGINT PRIMARY KEY, x INT, KEY a_x (x)) ENGINE=InnoDB;", "a.a_x (x); "},
        {"create table b (\n  id bigint,\n  PRIMARY KEY (id),\n  UNIQUE KEY b_u (x, y),\n  INDEX b_i (y)\n);",
         "b.b_u unique (x|y); b.b_i (y); "},
        // comments, quoted texts with brackets and commas, prefix lengths and quoted names
        {"-- KEY not_me (x)\nCREATE TABLE `c` (\n  s VARCHAR(9) DEFAULT 'a,(b', -- KEY nor_me (s),\n"
         "  /* KEY nor_this (s) */ KEY `c key` (`s`(4), t DESC)\n) ENGINE=InnoDB;\n# KEY still_not (x)\n",
         "c.c key (`s`(4)|t DESC); "},
        {"CREATE TABLE d (x INT);\nCREATE TABLE e (y INT, KEY e_y (y));", "e.e_y (y); "},
        {"CREATE TABLE f (x INT, KEY (x), UNIQUE (x))", ""},  // without names there is nothing to add by name
        {"CREATE TABLE g (x INT, KEY g_x (x)", ""},            // cut short
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(declaredIndexes(c.schema)), c.indexes) << c.schema;
}

TEST(DeclaredIndexes, AddedOnlineWhereTheServerAllows) {
    const auto list = declaredIndexes("CREATE TABLE t (a INT, b INT, UNIQUE INDEX t_ab (a, b))");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].addStatement(true), "ALTER TABLE t ADD UNIQUE INDEX t_ab (a, b), ALGORITHM=INPLACE, LOCK=NONE");
    EXPECT_EQ(list[0].addStatement(false), "ALTER TABLE t ADD UNIQUE INDEX t_ab (a, b)");
}

}  // namespace
