// docs/protocol.md held against the program: the command table and the arguments each command
// reads, the events the core sends, the names the page uses; and the page's model lists held
// against the catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "main/commands.h"
#include "models/catalogue.h"
#include "support/fake_shell.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

using testing::read_file;

const fs::path kSourceDir = HQ_SOURCE_DIR;

// What docs/protocol.md lists: each command with its argument names, the window commands, the
// events.
struct ProtocolDoc {
  std::map<std::string, std::set<std::string>> commands;
  std::set<std::string> window_commands;
  std::set<std::string> events;
};

// Every "first cell" argument of the form `name`: in a command's table row.
std::set<std::string> argument_names(const std::string& row) {
  const std::size_t start = row.find('|');
  const std::size_t end = row.find('|', start + 1);
  const std::string cell = row.substr(start + 1, end - start - 1);
  static const std::regex argument("`(\\w+)`:");
  std::set<std::string> names;
  for (std::sregex_iterator it(cell.begin(), cell.end(), argument), last; it != last; ++it)
    names.insert((*it)[1]);
  return names;
}

ProtocolDoc read_protocol_doc() {
  std::istringstream text(read_file(kSourceDir / "docs/protocol.md"));
  static const std::regex heading("### `([a-z_-]+)`.*");
  ProtocolDoc doc;
  std::string section, line, command;
  bool after_separator = false;
  while (std::getline(text, line)) {
    std::smatch match;
    if (line.starts_with("## ")) {
      section = line.substr(3);
      command.clear();
    } else if (std::regex_match(line, match, heading)) {
      command.clear();
      if (section == "Commands") {
        command = match[1];
        doc.commands[command];
      } else if (section == "Window commands") {
        doc.window_commands.insert(match[1]);
      } else if (section == "Events") {
        doc.events.insert(match[1]);
      }
      after_separator = false;
    } else if (!command.empty() && line.starts_with("|---")) {
      after_separator = true;
    } else if (!command.empty() && after_separator && line.starts_with("|")) {
      doc.commands[command] = argument_names(line);
      command.clear();
    }
  }
  return doc;
}

// The first capture group of every match of `pattern` in `text`.
std::set<std::string> captured(const std::string& text, const std::string& pattern) {
  const std::regex re(pattern);
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), re), last; it != last; ++it)
    found.insert((*it)[1]);
  return found;
}

std::set<std::string> keys(const std::map<std::string, std::set<std::string>>& map) {
  std::set<std::string> names;
  for (const auto& [name, value] : map) names.insert(name);
  return names;
}

TEST(ProtocolDoc, ListsExactlyTheCommandTable) {
  const ProtocolDoc doc = read_protocol_doc();
  const std::vector<std::string> table = command_names();
  EXPECT_EQ(keys(doc.commands), std::set<std::string>(table.begin(), table.end()));
}

// Each documented argument is one the command reads: given a value of no argument's type (a
// list: numbers, strings, booleans and objects are all taken somewhere), the command refuses it
// by that name before it does anything.
TEST(ProtocolDoc, NamesTheArgumentsEachCommandReads) {
  const ProtocolDoc doc = read_protocol_doc();
  testing::FakeShell shell;
  auto app = std::make_shared<App>(shell, AppSettings{}, PlatformServices{});
  for (const auto& [command, names] : doc.commands) {
    for (const std::string& name : names) {
      std::optional<std::pair<bool, Json>> answer;
      ASSERT_TRUE(dispatch_command(app, command, Json{{name, Json::array({12345})}},
                                   [&](bool ok, const Json& value) { answer.emplace(ok, value); }))
          << command;
      ASSERT_TRUE(answer) << command << " answered nothing for an ill-typed `" << name << "`";
      EXPECT_FALSE(answer->first) << command << " took " << name << ": [12345]";
      EXPECT_TRUE(answer->second.is_string() &&
                  answer->second.get<std::string>().starts_with("invalid args `" + name +
                                                                "` for command `" + command + "`"))
          << command << ": " << answer->second.dump();
    }
  }
  // The parser found the arguments at all: a table that lost them would pass above.
  EXPECT_EQ(doc.commands.at("download_model"), std::set<std::string>{"modelName"});

  // The other way round: every argument the table reads is documented. Its readers and argument
  // errors all take the key, then the command.
  const std::string table = read_file(kSourceDir / "src/main/commands.cpp");
  const std::regex read(R"re(_arg\(\s*(?:args,\s*)?"(\w+)",\s*"(\w+)")re");
  int reads = 0;
  for (std::sregex_iterator it(table.begin(), table.end(), read), last; it != last; ++it) {
    ++reads;
    const std::string argument = (*it)[1], command = (*it)[2];
    const auto documented = doc.commands.find(command);
    EXPECT_TRUE(documented != doc.commands.end() && documented->second.contains(argument))
        << command << " reads `" << argument << "`, which docs/protocol.md does not name";
  }
  EXPECT_GT(reads, 0);
}

TEST(ProtocolDoc, ListsEveryEventTheCoreSends) {
  std::string sources;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / "src")) {
    const auto ext = entry.path().extension();
    if (ext == ".cpp" || ext == ".h") sources += read_file(entry.path());
  }
  const std::set<std::string> sent = captured(sources, R"(emit_event\("([a-z-]+)\")");
  EXPECT_EQ(read_protocol_doc().events, sent);
}

TEST(ProtocolDoc, ListsEveryNameThePageUses) {
  const ProtocolDoc doc = read_protocol_doc();
  const std::string page = read_file(kSourceDir / "ui/app.js");
  std::set<std::string> commands = keys(doc.commands);
  commands.insert(doc.window_commands.begin(), doc.window_commands.end());

  const std::set<std::string> invoked = captured(page, R"(invoke\('([a-z_]+)')");
  ASSERT_FALSE(invoked.empty());
  for (const std::string& name : invoked) EXPECT_TRUE(commands.contains(name)) << name;

  const std::set<std::string> heard = captured(page, R"(listen\('([a-z-]+)')");
  ASSERT_FALSE(heard.empty());
  for (const std::string& name : heard) EXPECT_TRUE(doc.events.contains(name)) << name;
}

// The rows of the JavaScript array literal `const <name> = [ ... ];` in `text`, each as the
// quoted strings of its ['a', 'b'] entry.
std::vector<std::vector<std::string>> js_rows(const std::string& text, const std::string& name) {
  const std::size_t start = text.find("const " + name + " = [");
  if (start == std::string::npos) return {};
  const std::string block = text.substr(start, text.find("];", start) - start);
  static const std::regex row(R"(\[\s*'([^']*)'(?:\s*,\s*'([^']*)')?)");
  std::vector<std::vector<std::string>> rows;
  for (std::sregex_iterator it(block.begin(), block.end(), row), last; it != last; ++it)
    rows.push_back({(*it)[1], (*it)[2]});
  return rows;
}

TEST(PageModelLists, ControlPanelOffersTheCatalogueInItsOrder) {
  std::vector<std::string> offered;
  for (const auto& row : js_rows(read_file(kSourceDir / "ui/app.js"), "MODEL_OPTIONS"))
    offered.push_back(row[0]);
  std::vector<std::string> catalogue;
  for (const CatalogueEntry& entry : kModelCatalogue) catalogue.emplace_back(entry.name);
  EXPECT_EQ(offered, catalogue);
}

TEST(PageModelLists, PageTestsAnswerWithTheCatalogue) {
  std::vector<std::vector<std::string>> catalogue;
  for (const CatalogueEntry& entry : kModelCatalogue)
    catalogue.push_back({std::string(entry.name), std::string(entry.size)});
  EXPECT_EQ(js_rows(read_file(kSourceDir / "tests/page/harness.mjs"), "CATALOGUE"), catalogue);
}

}  // namespace
}  // namespace hq
