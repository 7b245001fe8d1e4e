// Reply assembly; see Reply.h.
#include "Reply.h"

#include "Packet.h"

namespace ostrel::server {

Reply::Reply(Transport& transport, size_t packetSize)
    : transport_(transport), payloadMax_(packetSize - kHeaderSize) {}

Reply::~Reply() {
  try {
    SendQueued();
  } catch (...) {
    // The peer is gone; the session learns it from its next read.
  }
}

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
  if (token == kTokenDone && procedureDepth_ > 0) token = kTokenDoneInProc;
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
  SendQueued();
}

bool Reply::Cancelled() {
  if (cancelled_) return true;
  bool poll = pollCountdown_ == 0;
  pollCountdown_ = poll ? 31 : pollCountdown_ - 1;
  if (poll && !queued_.empty() && Clock::now() - lastSend_ >= kHoldFull) {
    // A statement that runs long after its last full packet: the packet goes out now, as
    // it would have the moment it was full. This may run inside SQLite (its progress
    // handler), so a lost peer is noted, not thrown: the reply ends as cancelled and the
    // next send reports it.
    try {
      SendQueued();
    } catch (const ConnectionLost&) {
      cancelled_ = true;
      return true;
    }
  }
  cancelled_ = transport_.Attention(poll);
  return cancelled_;
}

void Reply::Delay(int ms) {
  SendQueued();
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

// Packets are queued and sent several at a time (one send for up to kSendBytes): a send
// per packet of 512 bytes cost more than making the rows.
void Reply::SendPacket(std::string_view payload, bool eom) {
  constexpr size_t kSendBytes = 64 * 1024;
  if (dropPackets_ && packetsSent_ >= *dropPackets_) {
    SendQueued();
    transport_.Drop();
    throw ConnectionLost("scripted drop after " + std::to_string(*dropPackets_) + " packets");
  }
  const size_t size = kHeaderSize + payload.size();
  if (dropBytes_ && bytesSent_ + size > *dropBytes_) {
    Bytes packet;
    AppendPacket(packet, kPacketReply, eom, payload);
    queued_.append(packet, 0, static_cast<size_t>(*dropBytes_ - bytesSent_));
    SendQueued();
    transport_.Drop();
    throw ConnectionLost("scripted drop after " + std::to_string(*dropBytes_) + " bytes");
  }
  AppendPacket(queued_, kPacketReply, eom, payload);
  bytesSent_ += size;
  ++packetsSent_;
  if (eom || queued_.size() >= kSendBytes) SendQueued();
}

void Reply::SendQueued() {
  if (queued_.empty()) return;
  transport_.Send(queued_);
  queued_.clear();
  lastSend_ = Clock::now();
}

}  // namespace ostrel::server
