// The data-home family through its wrappers.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/data_home/securing.h"
#include "app/history/test_fixture.h"

namespace vantora::commands {
namespace {

TEST(DataHomeCommands, DataSecuringAnswersTheLastStateOfThePass) {
  Registry registry;
  register_data_home_commands(registry);
  Services services;
  auto ask = [&] { return testing::call_in_place(registry, services, "data_securing", "{}"); };
  EXPECT_EQ(ask(), (Answer{true, "\"idle\""})) << "before the first event";

  history::testing::TempFolder dir("data-securing-command");
  std::filesystem::create_directories(dir.path() / "studio");
  std::ofstream(dir.path() / "studio" / "p.json") << "{}";
  data_home::set_plain_data_folder(dir.path());
  data_home::store_data_home(std::nullopt);
  data_home::DataKey key{};
  key.fill(7);
  data_home::set_sign_in_source({[] { return std::optional<std::string>("u1"); },
                                 [key](std::string_view) { return std::optional<data_home::DataKey>(key); }});
  data_home::secure_data_home(false);
  EXPECT_EQ(ask(), (Answer{true, "\"done\""}));

  data_home::set_sign_in_source({});
  data_home::store_data_home(std::nullopt);
}

}  // namespace
}  // namespace vantora::commands
