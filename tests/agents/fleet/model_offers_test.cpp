// Reading and deciding a model offer on the cell route.
#include "agents/model_offers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/commands.h"
#include "coordinator/readers.h"
#include "harness/signed_in.h"

namespace {

using harness::Answer;
using harness::fake_app;
using harness::Json;
using harness::Recorded;

// Checks how a model offer is read and decided through the commands: which input is refused before
// anything is sent, what the cell receives, and how its answers come back. Each test signs in, may
// script an answer for the offers path, calls one of the two commands with arguments built by the
// fixture, and inspects the reply or the last recorded request. Without a script the fake cell
// answers by itself. Both commands return the body as text, which a test parses again to look
// inside.
constexpr char ID[] = "mpr_0123456789abcdef01234567";

class ModelOffersTest : public harness::SignedInTest {
 protected:
  ModelOffersTest() : SignedInTest("agents", agents::register_commands) {}

  std::vector<Recorded> sent() const { return cell_requests("/me/model-proposals"); }
  Json read_args(std::string id, std::string surface = "direct") {
    return {{"proposalId", std::move(id)}, {"surface", std::move(surface)}};
  }
  // The decision is passed on unchecked, so tests can hand in words that the command has to
  // refuse.
  Json decide_args(std::string id, std::string decision, std::string surface = "direct") {
    return {
        {"proposalId", std::move(id)}, {"decision", std::move(decision)}, {"surface", std::move(surface)}};
  }
};

TEST_F(ModelOffersTest, BadIdsAndDecisionsSendNothing) {
  // A usable id is "mpr_" and 24 lowercase hex digits, 28 characters in all. These are one short,
  // one too long, in upper case, with another prefix, and empty.
  const std::string bad_ids[] = {
      std::string(ID).substr(0, 27),
      std::string(ID) + "0",
      "mpr_0123456789ABCDEF01234567",
      "mpx_0123456789abcdef01234567",
      "",
  };
  // The sign-in is checked before the arguments: this id is bad too, and in the next call so is
  // the decision, but the answer is still "not signed in". Agent names in the fleet commands are
  // checked the other way round.
  EXPECT_EQ(error_of("model_proposal", read_args(bad_ids[0])), "not signed in");
  EXPECT_EQ(error_of("decide_model_proposal", decide_args(bad_ids[0], "Accept")), "not signed in");
  sign_in();
  for (const auto& id : bad_ids) {
    EXPECT_EQ(error_of("model_proposal", read_args(id)), "invalid proposal") << id;
    EXPECT_EQ(error_of("decide_model_proposal", decide_args(id, "accept")), "invalid proposal") << id;
  }
  // The id is good here, so the refusal is about the decision. It has to match exactly, as
  // "Accept" shows; the accepted word also ends up in the request path.
  for (const char* decision : {"Accept", "reject", "", "accept/"}) {
    EXPECT_EQ(error_of("decide_model_proposal", decide_args(ID, decision)), "unknown decision") << decision;
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(ModelOffersTest, SurfacesAndPaths) {
  sign_in();
  // Just the exact word "room" is kept. Anything else, including "Room" and an empty string, is
  // sent as "direct" and not refused.
  const std::pair<const char*, const char*> surfaces[] = {
      {"room", "room"}, {"Room", "direct"}, {"rooms", "direct"}, {"", "direct"}, {"direct", "direct"},
  };
  for (const auto& [given, sent_as] : surfaces) {
    SCOPED_TRACE(given);
    auto read = json_of("model_proposal", read_args(ID, given));
    ASSERT_TRUE(read && read->is_string());
    EXPECT_EQ(Json::parse(read->get<std::string>())["surface"], sent_as) << "the fake echoes the query";
    const Recorded r = sent().back();
    EXPECT_EQ(r.method, "GET");
    // A read carries the surface in the query and has no body, while a decision carries it in the
    // JSON body.
    EXPECT_EQ(r.target, std::string("/me/model-proposals/") + ID + "?surface=" + sent_as);
    EXPECT_EQ(r.body, "");

    ASSERT_TRUE(json_of("decide_model_proposal", decide_args(ID, "dismiss", given)));
    const Recorded d = sent().back();
    EXPECT_EQ(d.body, std::string(R"({"surface":")") + sent_as + "\"}");
  }
  auto accepted = json_of("decide_model_proposal", decide_args(ID, "accept", "room"));
  ASSERT_TRUE(accepted && accepted->is_string());
  EXPECT_EQ(Json::parse(accepted->get<std::string>())["state"], "accepted");
  const Recorded a = sent().back();
  EXPECT_EQ(a.method, "POST");
  EXPECT_EQ(a.target, std::string("/me/model-proposals/") + ID + "/accept");
  EXPECT_EQ(a.header("Content-Type"), "application/json");
  EXPECT_EQ(a.body, R"({"surface":"room"})");
  EXPECT_EQ(a.header("Authorization").value_or("").rfind("Bearer ", 0), 0u);
  // The last request is the accept, so the one before it is the dismiss from the final round of
  // the loop.
  EXPECT_EQ(sent()[sent().size() - 2].target, std::string("/me/model-proposals/") + ID + "/dismiss");
}

TEST_F(ModelOffersTest, AnswersReadWithTheirLabels) {
  sign_in();
  struct Case {
    bool decide;
    Answer answer;
    bool ok;
    std::string want;
  };
  // A 404 gives the label and the bare number whatever the body says, so "gone" is not shown. The
  // label differs by command: "get model offer" for the read, "model offer" for a decision. In a
  // 409 the localized text wins over the detail's message. An empty success is an empty text, not
  // an error.
  const std::vector<Case> cases = {
      {false, Answer::reply(200, ""), true, ""},
      {false, Answer::reply(200, R"({"state": "executing"})"), true, R"({"state": "executing"})"},
      {true, Answer::reply(204), true, ""},
      {false, Answer::reply(404, "nothing here"), false, "get model offer returned 404"},
      {true, Answer::json(404, {{"error", "gone"}}), false, "model offer returned 404"},
      {true, Answer::json(409, {{"detail", "x"}}), false, "x"},
      {false, Answer::json(409, {{"detail", {{"message", "busy"}}}, {"detail_localized", "occupé"}}), false,
       "occupé"},
      {false, Answer::reply(401), false, std::string(coordinator::SESSION_EXPIRED_TEXT)},
      {true, Answer::reply(401, "{}"), false, std::string(coordinator::SESSION_EXPIRED_TEXT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body);
    cell_.script("", "/me/model-proposals", c.answer);
    auto answer = c.decide ? call("decide_model_proposal", decide_args(ID, "accept"))
                           : call("model_proposal", read_args(ID));
    ASSERT_EQ(answer.kind == shell::IpcAnswer::Kind::json, c.ok) << answer.body;
    // One decode serves both outcomes, since texts and errors alike arrive as JSON strings. The
    // body is passed on untouched, so the space in {"state": "executing"} survives.
    EXPECT_EQ(Json::parse(answer.body).get<std::string>(), c.want);
  }
  EXPECT_TRUE(fake_app().events().empty()) << "a 401 here ends no session";
}

TEST_F(ModelOffersTest, ATransportFailureNamesTheOperation) {
  sign_in();
  // Here a decision's label starts with the word that was sent, "accept" or "dismiss", unlike the
  // shared "model offer" of the status errors.
  const std::pair<Json, std::string> cases[] = {
      {read_args(ID), "get model offer: "},
      {decide_args(ID, "accept"), "accept model offer: "},
      {decide_args(ID, "dismiss"), "dismiss model offer: "},
  };
  for (const auto& [args, prefix] : cases) {
    cell_.script("", "/me/model-proposals", Answer::reset(), 2);
    // Only decide_args() sets "decision", so its presence tells which command the arguments belong
    // to.
    const std::string error =
        error_of(args.contains("decision") ? "decide_model_proposal" : "model_proposal", args);
    EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size()) << error;
    // Drops any reset that is left, so the next case starts with its own script alone.
    cell_.clear_scripts();
  }
}

}  // namespace
