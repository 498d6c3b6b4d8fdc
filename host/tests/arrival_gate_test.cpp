// The gate a port's line passes through in the port host: held while a program
// that opened the front is on its way to the port, it keeps what arrives for that
// program, away from the driver and its purge.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "host/arrival_gate.h"

namespace host {
namespace {

struct CountingEvents final : serial::BackendEvents {
  std::atomic<int> receiveReady{0};
  void OnReceiveReady() override { ++receiveReady; }
  void OnTransmitReady() override {}
  void OnTransmitDone(std::size_t) override {}
  void OnModemChange() override {}
  void OnLineEvent(std::uint32_t) override {}
};

struct GatedPair {
  GatedPair() {
    auto [one, two] = serial::MakeNullModemPair();
    far = std::move(one);
    gate = std::make_unique<ArrivalGate>(std::move(two));
    std::string error;
    EXPECT_TRUE(far->Open(error)) << error;
    EXPECT_TRUE(gate->Open(error)) << error;
    gate->SetEvents(&events);
  }
  ~GatedPair() {
    gate->SetEvents(nullptr);
    gate->Close();
    far->Close();
  }
  void Send(const std::string& text) {
    std::size_t taken = 0;
    far->Transmit(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), taken);
    EXPECT_EQ(taken, text.size());
  }
  std::string Take() {
    std::uint8_t buffer[64];
    std::size_t got = gate->Receive(buffer, sizeof buffer);
    return std::string(reinterpret_cast<const char*>(buffer), got);
  }
  CountingEvents events;
  std::unique_ptr<serial::Backend> far;
  std::unique_ptr<ArrivalGate> gate;
};

TEST(ArrivalGate, WhatComesWhileHeldSurvivesThePurgeAndIsAnnouncedOnRelease) {
  GatedPair pair;
  pair.gate->Hold(true);
  pair.Send("early");
  EXPECT_EQ(pair.events.receiveReady, 0);
  EXPECT_EQ(pair.gate->ReceiveAvailable(), 0u);
  EXPECT_EQ(pair.Take(), "");
  pair.gate->PurgeReceive();  // the open's purge

  pair.gate->Hold(false);
  EXPECT_EQ(pair.events.receiveReady, 1);
  EXPECT_EQ(pair.gate->ReceiveAvailable(), 5u);
  EXPECT_EQ(pair.Take(), "early");
}

TEST(ArrivalGate, OpenItPassesEverythingThrough) {
  GatedPair pair;
  pair.Send("one");
  EXPECT_EQ(pair.events.receiveReady, 1);
  pair.gate->PurgeReceive();
  EXPECT_EQ(pair.Take(), "");

  // A hold with nothing arriving announces nothing when let go.
  pair.gate->Hold(true);
  pair.gate->Hold(false);
  EXPECT_EQ(pair.events.receiveReady, 1);
  pair.Send("two");
  EXPECT_EQ(pair.events.receiveReady, 2);
  EXPECT_EQ(pair.Take(), "two");
}

// While the front waits for an open, the gate asks it at each arrival whether a
// program has opened the front: once one has, what comes is kept for it as while
// held; what came before passes as ever.
TEST(ArrivalGate, AWatchedGateKeepsWhatComesOnceAProgramIsThere) {
  GatedPair pair;
  std::atomic<bool> programThere{false};
  pair.gate->Watch([&] { return programThere.load(); });
  pair.Send("nobody's");
  EXPECT_EQ(pair.events.receiveReady, 1);
  EXPECT_EQ(pair.Take(), "nobody's");

  programThere = true;
  pair.Send("the program's");
  EXPECT_EQ(pair.events.receiveReady, 1);
  EXPECT_EQ(pair.gate->ReceiveAvailable(), 0u);
  EXPECT_EQ(pair.Take(), "");
  pair.gate->PurgeReceive();

  // The front serves the open: it holds, stops watching, opens, lets go.
  pair.gate->Hold(true);
  pair.gate->Watch({});
  EXPECT_EQ(pair.events.receiveReady, 1);
  pair.gate->Hold(false);
  EXPECT_EQ(pair.events.receiveReady, 2);
  EXPECT_EQ(pair.Take(), "the program's");
}

// A program that opened the front and is gone before the front served it leaves
// what was kept for it to the driver when the front watches again.
TEST(ArrivalGate, WhatWasKeptForAProgramThatLeftIsAnnouncedAtTheNextWatch) {
  GatedPair pair;
  std::atomic<bool> programThere{true};
  auto there = [&] { return programThere.load(); };
  pair.gate->Watch(there);
  pair.Send("kept");
  EXPECT_EQ(pair.events.receiveReady, 0);

  programThere = false;
  pair.gate->Watch(there);
  EXPECT_EQ(pair.events.receiveReady, 1);
  EXPECT_EQ(pair.Take(), "kept");
}

}  // namespace
}  // namespace host
