// The engine handle's slot for this process's open pairing offer.
//
// The PC joins an account through an offer that it shows as a join link:
// an X25519 secret, a six-digit code, an expiry time and a count of failed
// attempts. The offer lives only in memory, in the handle (at most one),
// and is made, checked and consumed by the LAN layer; the engine keeps the
// slot because leaving the account must release the offer too. The slot's
// mutex is taken before the store lock, never after: a pairing holds it
// across its whole adoption.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/crypto/bytes.h"

namespace zelm::engine {

struct PendingOffer {
  std::string code;        // six decimal digits
  std::string join_uri;    // the link shown as a QR code
  crypto::Key32 secret;    // X25519 secret of the offer
  std::int64_t expires_at = 0;
  std::uint32_t attempts = 0;  // failed join attempts
  // A request passed every check and this device adopted its account; the
  // offer waits until the answer has been written to the peer, then goes
  // (or, when the write fails, is open again).
  bool in_use = false;
};

// Overwrites the offer's secret (and code) with zeros; the offer is then
// released by its owner.
void drop_pending_offer(PendingOffer& offer);

class PendingOfferSlot {
 public:
  // The slot under its mutex for as long as the guard lives.
  class Guard {
   public:
    std::optional<PendingOffer>& operator*() { return slot_->offer_; }
    std::optional<PendingOffer>* operator->() { return &slot_->offer_; }
    // Releases the offer, if any (drop_pending_offer), and empties the slot.
    void release();
    // Replaces the offer, releasing the previous one first.
    void replace(PendingOffer offer);

   private:
    friend class PendingOfferSlot;
    explicit Guard(PendingOfferSlot& slot) : slot_(&slot), lock_(slot.mutex_) {}
    PendingOfferSlot* slot_;
    std::unique_lock<std::mutex> lock_;
  };

  Guard lock() { return Guard(*this); }
  // Under the mutex: releases the offer and empties the slot.
  void release() { lock().release(); }

 private:
  std::mutex mutex_;
  std::optional<PendingOffer> offer_;  // guarded by mutex_
};

}  // namespace zelm::engine
