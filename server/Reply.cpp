// Reply assembly; see Reply.h.
#include "Reply.h"

#include "Packet.h"

namespace ostrel::server {

Reply::Reply(Transport& transport, size_t packetSize)
    : transport_(transport), payloadMax_(packetSize - kHeaderSize) {}

void Reply::WritePendingDone(bool more) {
  if (!pending_) return;
  uint16_t status = pending_->status;
  if (more) status |= kDoneMore;
  WriteDone(buf_, pending_->token, status, pending_->count);
  pending_.reset();
  ++tokens_;
}

void Reply::Token(std::string_view token) {
  WritePendingDone(true);
  ended_ = false;
  buf_.append(token.data(), token.size());
  ++tokens_;
  if (buf_.size() > payloadMax_) SendPackets(false);
}

void Reply::Done(uint16_t status, uint32_t count, uint8_t token) {
  WritePendingDone(true);
  pending_ = PendingDone{token, status, count};
}

void Reply::ExactDone(uint8_t token, uint16_t status, uint32_t count) {
  Bytes done;
  WriteDone(done, token, status, count);
  Token(done);
  ended_ = (status & kDoneMore) == 0;
}

void Reply::Flush() {
  WritePendingDone(true);
  SendPackets(true);
}

bool Reply::Cancelled() {
  if (cancelled_) return true;
  bool poll = pollCountdown_ == 0;
  pollCountdown_ = poll ? 31 : pollCountdown_ - 1;
  cancelled_ = transport_.Attention(poll);
  return cancelled_;
}

void Reply::Delay(int ms) {
  if (ms <= 0 || Cancelled()) return;
  if (transport_.Wait(ms)) cancelled_ = true;
}

void Reply::Finish() {
  if (!cancelled_) cancelled_ = transport_.Attention(true);
  if (cancelled_) {
    // Tokens already gathered are whole, so the stream is at a token boundary.
    pending_.reset();
    WriteDone(buf_, kTokenDone, kDoneAttn, 0);
    transport_.ClearAttention();
  } else if (pending_) {
    WritePendingDone(false);
  } else if (!ended_) {
    WriteDone(buf_, kTokenDone, kDoneFinal, 0);  // every reply ends with a DONE
  }
  SendPackets(false);
  SendPacket(buf_, true);
  buf_.clear();
}

// Sends full packets from the buffer; with `all`, the rest too (without EOM). Without
// `all` at least one byte stays behind, so the final packet is never empty.
void Reply::SendPackets(bool all) {
  size_t pos = 0;
  while (buf_.size() - pos > payloadMax_ || (all && buf_.size() > pos)) {
    size_t n = std::min(payloadMax_, buf_.size() - pos);
    SendPacket(std::string_view(buf_).substr(pos, n), false);
    pos += n;
  }
  buf_.erase(0, pos);
}

void Reply::SendPacket(std::string_view payload, bool eom) {
  Bytes packet;
  AppendPacket(packet, kPacketReply, eom, payload);
  if (dropPackets_ && packetsSent_ >= *dropPackets_) {
    transport_.Drop();
    throw ConnectionLost("scripted drop after " + std::to_string(*dropPackets_) + " packets");
  }
  if (dropBytes_ && bytesSent_ + packet.size() > *dropBytes_) {
    size_t keep = static_cast<size_t>(*dropBytes_ - bytesSent_);
    if (keep > 0) transport_.Send(std::string_view(packet).substr(0, keep));
    transport_.Drop();
    throw ConnectionLost("scripted drop after " + std::to_string(*dropBytes_) + " bytes");
  }
  transport_.Send(packet);
  bytesSent_ += packet.size();
  ++packetsSent_;
}

}  // namespace ostrel::server
