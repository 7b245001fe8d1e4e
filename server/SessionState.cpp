// Server messages on behalf of a session; see SessionState.h.
#include "SessionState.h"

#include <algorithm>

namespace ostrel::server {

void SendMessage(Reply& reply, SessionState& st, int32_t number, uint8_t severity,
                 const std::string& text, int line, const std::string& sqlState, uint8_t state) {
  ServerMessage m;
  m.number = number;
  m.state = state;
  m.severity = severity;
  m.sqlState = sqlState;
  m.text = text;
  m.server = st.serverName;
  m.procedure = st.procedure;
  m.line = static_cast<uint16_t>(std::clamp(line, 0, 65535));
  Bytes token;
  WriteEed(token, m);
  reply.Token(token);
  if (severity > 10) {
    st.error = number;
    ++st.errorsSent;
  }
}

}  // namespace ostrel::server
