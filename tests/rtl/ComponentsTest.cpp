// Component ownership and removal notifications: owner destroyed first, owned component
// destroyed first, free notifications across owners, and peers that touch the dying
// component's own members when they hear of its removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtl/Classes.h"
#include "rtl/Forms.h"

using namespace ostrel;

namespace {

// Appends "<me>:<op>(<other>);" to a shared log for every notification, and clears Ref
// when the component it points to is removed.
class TRec : public TComponent {
 public:
  TRec(TComponent* AOwner, const std::string& AName, std::string* ALog)
      : TComponent(AOwner), Log(ALog) {
    SetName(AName);
  }
  ~TRec() override {
    if (RefOnDestroy) *RefOnDestroy = Ref;
    BeforeDestruction();
  }

  std::string* Log;
  TComponent* Ref = nullptr;
  TComponent** RefOnDestroy = nullptr;  // receives Ref when the destructor starts
  bool SawMyselfDestroying = false;

  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Log)
      *Log += Name() + (Operation == opInsert ? ":ins(" : ":rem(") + AComponent->Name() + ");";
    if (Operation == opRemove && AComponent == Ref) Ref = nullptr;
    if (ComponentState().Contains(csDestroying)) SawMyselfDestroying = true;
  }
};

}  // namespace

TEST(TComponent, OwnershipAndInsertNotifications) {
  std::string Log;
  auto* Owner = new TRec(nullptr, "Owner", &Log);
  auto* A = new TRec(Owner, "A", &Log);
  auto* B = new TRec(Owner, "B", &Log);
  // Each insertion reaches the owner and, through it, every component it owns. It is sent
  // from TComponent's constructor: the newcomer has no name yet and hears it only as a
  // TComponent.
  EXPECT_EQ(Log, "Owner:ins();A:ins();Owner:ins();");
  EXPECT_EQ(A->Owner(), Owner);
  EXPECT_EQ(Owner->ComponentCount(), 2);
  EXPECT_EQ(Owner->Components(1), B);
  EXPECT_EQ(B->ComponentIndex(), 1);
  EXPECT_EQ(Owner->FindComponent("b"), B);
  EXPECT_EQ(Owner->FindComponent(""), nullptr);
  EXPECT_THROW(Owner->Components(2), EListError);
  delete Owner;
}

TEST(TComponent, OwnerDestroyedFirstNotifiesEveryPeer) {
  std::string Log;
  TComponent* ARefAtDeath = nullptr;
  auto* Owner = new TRec(nullptr, "Owner", &Log);
  auto* A = new TRec(Owner, "A", &Log);
  new TRec(Owner, "B", &Log);
  auto* C = new TRec(Owner, "C", &Log);
  A->Ref = C;
  A->RefOnDestroy = &ARefAtDeath;
  ARefAtDeath = Owner;  // overwritten when A is destroyed
  Log.clear();
  delete Owner;
  // Last first: C goes while A and B (being destroyed by the same owner) still hear of it;
  // then B, then A.
  EXPECT_EQ(Log,
            "C:rem(C);B:rem(C);A:rem(C);Owner:rem(C);"
            "B:rem(B);A:rem(B);Owner:rem(B);"
            "A:rem(A);Owner:rem(A);");
  EXPECT_EQ(ARefAtDeath, nullptr);  // A had cleared its reference to C before it died
}

TEST(TComponent, OwnedComponentDestroyedFirstLeavesItsOwner) {
  std::string Log;
  TRec Owner(nullptr, "Owner", &Log);
  auto* A = new TRec(&Owner, "A", &Log);
  auto* B = new TRec(&Owner, "B", &Log);
  A->Ref = B;
  Log.clear();
  delete B;
  EXPECT_EQ(A->Ref, nullptr);
  EXPECT_EQ(Owner.ComponentCount(), 1);
  EXPECT_EQ(Owner.Components(0), A);
  EXPECT_EQ(Log, "B:rem(B);A:rem(B);Owner:rem(B);");
  EXPECT_FALSE(A->SawMyselfDestroying);
  // The owner on the stack destroys A at the end of the test.
}

TEST(TComponent, FreeNotificationAcrossOwnersEitherWay) {
  std::string Log;
  for (int DestroyFirst = 0; DestroyFirst < 2; ++DestroyFirst) {
    auto* O1 = new TComponent(nullptr);
    auto* O2 = new TComponent(nullptr);
    auto* A = new TRec(O1, "A", &Log);
    auto* X = new TRec(O2, "X", &Log);
    A->Ref = X;
    X->Ref = A;
    A->FreeNotification(X);  // registers both directions
    EXPECT_TRUE(A->ComponentState().Contains(csFreeNotification));
    if (DestroyFirst == 0) {
      delete O2;
      EXPECT_EQ(A->Ref, nullptr);
      delete O1;
    } else {
      delete X;  // deleted directly, outside its owner's destruction
      EXPECT_EQ(A->Ref, nullptr);
      EXPECT_EQ(O2->ComponentCount(), 0);
      delete O1;
      delete O2;
    }
  }
}

TEST(TComponent, RemovedFreeNotificationIsNotSent) {
  std::string Log;
  TRec A(nullptr, "A", &Log);
  auto* X = new TRec(nullptr, "X", &Log);
  A.FreeNotification(X);
  A.FreeNotification(X);  // registering twice notifies once
  A.RemoveFreeNotification(X);
  EXPECT_FALSE(A.ComponentState().Contains(csFreeNotification));
  Log.clear();
  delete X;
  EXPECT_EQ(Log, "");
  // A peer destroyed first is gone from the other's list, so nothing reaches it later.
  auto* Y = new TRec(nullptr, "Y", &Log);
  auto* Z = new TRec(nullptr, "Z", &Log);
  Y->FreeNotification(Z);
  delete Y;
  Log.clear();
  delete Z;
  EXPECT_EQ(Log, "");
}

namespace {

// A master keeps its dependents in a list of its own; a dependent leaves that list when
// it hears that the master goes, which reads the master's own member. This is safe only
// while the master's derived part still exists, which BeforeDestruction guarantees.
class TDetail;

class TMaster : public TComponent {
 public:
  using TComponent::TComponent;
  ~TMaster() override { BeforeDestruction(); }
  std::vector<TDetail*> Details;
  void RemoveDetail(TDetail* D) {
    Details.erase(std::remove(Details.begin(), Details.end(), D), Details.end());
  }
};

class TDetail : public TComponent {
 public:
  TDetail(TComponent* AOwner, TMaster* AMaster) : TComponent(AOwner) { SetMaster(AMaster); }
  ~TDetail() override {
    BeforeDestruction();
    SetMaster(nullptr);
  }
  TMaster* Master = nullptr;
  void SetMaster(TMaster* M) {
    if (Master) {
      Master->RemoveDetail(this);
      Master->RemoveFreeNotification(this);
    }
    Master = M;
    if (Master) {
      Master->Details.push_back(this);
      Master->FreeNotification(this);
    }
  }
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == Master) SetMaster(nullptr);
  }
};

}  // namespace

TEST(TComponent, DyingComponentIsIntactWhilePeersHearOfIt) {
  // Same owner, master destroyed by the owner before or after its details.
  for (int Order = 0; Order < 2; ++Order) {
    auto* Owner = new TComponent(nullptr);
    TMaster* M = nullptr;
    TDetail* D1 = nullptr;
    if (Order == 0) {
      M = new TMaster(Owner);
      D1 = new TDetail(Owner, M);
    } else {
      D1 = new TDetail(Owner, nullptr);
      M = new TMaster(Owner);
      D1->SetMaster(M);
    }
    new TDetail(Owner, M);
    EXPECT_EQ(M->Details.size(), 2u);
    delete Owner;  // the sanitizers check that nobody touches freed memory
  }
  // Across owners, master deleted directly.
  TComponent O1(nullptr), O2(nullptr);
  auto* M = new TMaster(&O1);
  auto* D = new TDetail(&O2, M);
  delete M;
  EXPECT_EQ(D->Master, nullptr);
}

TEST(TComponent, NamesAreIdentifiersUniqueInTheirOwner) {
  TComponent Owner(nullptr);
  auto* A = new TComponent(&Owner);
  auto* B = new TComponent(&Owner);
  A->SetName("Query1");
  EXPECT_THROW(B->SetName("QUERY1"), EComponentError);
  EXPECT_EQ(B->Name(), "");
  for (const char* Bad : {"1abc", "a b", "a-b", "ä"})
    EXPECT_THROW(B->SetName(Bad), EComponentError) << Bad;
  B->SetName("_q2");
  A->SetName("query1");  // a change of case of its own name is allowed
  A->SetName("");
  EXPECT_EQ(Owner.FindComponent("query1"), nullptr);
  TComponent Other(nullptr);
  auto* C = new TComponent(&Other);
  C->SetName("_Q2");
  EXPECT_THROW(Owner.InsertComponent(C), EComponentError);  // would collide in Owner
  EXPECT_EQ(C->Owner(), &Other);
  try {
    B->SetName("9");
  } catch (const EComponentError& E) {
    EXPECT_EQ(E.Message(), "'9' is not a valid component name");
  }
}

TEST(TComponent, MovingBetweenOwnersAndReleasing) {
  std::string Log;
  TRec O1(nullptr, "O1", &Log), O2(nullptr, "O2", &Log);
  auto* A = new TRec(&O1, "A", &Log);
  Log.clear();
  O2.InsertComponent(A);
  EXPECT_EQ(A->Owner(), &O2);
  EXPECT_EQ(O1.ComponentCount(), 0);
  EXPECT_EQ(Log, "A:rem(A);O1:rem(A);A:ins(A);O2:ins(A);");
  O2.RemoveComponent(A);
  EXPECT_EQ(A->Owner(), nullptr);
  delete A;  // released: the caller destroys it
  EXPECT_EQ(O2.ComponentCount(), 0);
}

TEST(TComponent, StateFlags) {
  TComponent Owner(nullptr);
  auto* A = new TComponent(&Owner);
  Owner.SetDesigning(true);
  EXPECT_TRUE(A->ComponentState().Contains(csDesigning));
  Owner.SetDesigning(false, false);
  EXPECT_FALSE(Owner.ComponentState().Contains(csDesigning));
  EXPECT_TRUE(A->ComponentState().Contains(csDesigning));
  A->Loading();
  EXPECT_TRUE(A->ComponentState().Contains(csLoading));
  A->Loaded();
  EXPECT_FALSE(A->ComponentState().Contains(csLoading));
  A->IncludeComponentState(csReading);
  EXPECT_TRUE(A->ComponentState().Contains(csReading));
  A->ExcludeComponentState(csReading);
  EXPECT_TRUE(A->ComponentState().Empty() || A->ComponentState() == TComponentState{csDesigning});
  // Destroying marks the owned components too.
  std::string Log;
  auto* Owner2 = new TComponent(nullptr);
  auto* R = new TRec(Owner2, "R", &Log);
  new TRec(Owner2, "S", &Log);
  delete Owner2;
  (void)R;
  EXPECT_NE(Log.find("R:rem(S);"), std::string::npos);
}

TEST(TComponent, MarkedDestroyingWhileHearingOfPeers) {
  auto* Owner = new TComponent(nullptr);
  static bool Saw = false;
  struct TProbe : TComponent {
    using TComponent::TComponent;
    ~TProbe() override { BeforeDestruction(); }
    void Notification(TComponent* C, TOperation Op) override {
      TComponent::Notification(C, Op);
      if (Op == opRemove && C != this && ComponentState().Contains(csDestroying)) Saw = true;
    }
  };
  new TProbe(Owner);
  new TComponent(Owner);
  delete Owner;
  EXPECT_TRUE(Saw);
}

TEST(TComponent, AThrowingHandlerDuringDestructionIsShownNotPropagated) {
  std::vector<std::string> Shown;
  auto Saved = Application->OnException;
  Application->OnException = [&](TObject*, const std::exception& E) { Shown.push_back(E.what()); };
  struct TThrower : TComponent {
    using TComponent::TComponent;
    ~TThrower() override { BeforeDestruction(); }
    TComponent* Ref = nullptr;
    void Notification(TComponent* C, TOperation Op) override {
      TComponent::Notification(C, Op);
      if (Op == opRemove && C == Ref) {
        Ref = nullptr;
        throw EDatabaseError("refused");
      }
    }
  };
  auto* Owner = new TComponent(nullptr);
  auto* T = new TThrower(Owner);
  auto* Victim = new TComponent(Owner);
  auto* Far = new TThrower(nullptr);
  T->Ref = Victim;
  Far->Ref = Victim;
  Victim->FreeNotification(Far);
  delete Victim;
  EXPECT_EQ(T->Ref, nullptr);
  EXPECT_EQ(Far->Ref, nullptr);
  EXPECT_EQ(Owner->ComponentCount(), 1);
  EXPECT_EQ(Shown.size(), 2u);
  delete Owner;
  delete Far;
  Application->OnException = Saved;
}

TEST(TComponent, AHandlerMayDestroyAnotherPeer) {
  // When A hears that B goes, it destroys C too; the broadcast goes on over the changed
  // list without touching C again.
  struct TKiller : TComponent {
    using TComponent::TComponent;
    ~TKiller() override { BeforeDestruction(); }
    TComponent* Watch = nullptr;
    TComponent* Kill = nullptr;
    void Notification(TComponent* C, TOperation Op) override {
      TComponent::Notification(C, Op);
      if (Op == opRemove && C == Watch && Kill) {
        TComponent* K = Kill;
        Kill = nullptr;
        delete K;
      }
    }
  };
  TComponent Owner(nullptr);
  auto* A = new TKiller(&Owner);
  auto* C = new TComponent(&Owner);
  auto* B = new TComponent(&Owner);
  A->Watch = B;
  A->Kill = C;
  delete B;
  EXPECT_EQ(Owner.ComponentCount(), 1);
  EXPECT_EQ(Owner.Components(0), A);
}
