/*
 * Ends a pairing offer by overwriting its secret and code in place first, and only then emptying
 * or refilling the slot.
 */
#include "core/engine/pending_offer.h"

#include <utility>

namespace zelm::engine {

void drop_pending_offer(PendingOffer& offer) {
  crypto::wipe(offer.secret.span());
  crypto::wipe(offer.code);
}

void PendingOfferSlot::Guard::release() {
  if (slot_->offer_) drop_pending_offer(*slot_->offer_);
  slot_->offer_.reset();
}

void PendingOfferSlot::Guard::replace(PendingOffer offer) {
  release();
  slot_->offer_.emplace(std::move(offer));
}

}  // namespace zelm::engine
