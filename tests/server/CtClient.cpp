// The libct test client; see CtClient.h.
#include "CtClient.h"

#include <cstdio>
#include <stdexcept>

namespace ostrel::test {
namespace {

CtClient* Owner(CS_CONNECTION* con) {
  CtClient* self = nullptr;
  if (con && ct_con_props(con, CS_GET, CS_USERDATA, &self, sizeof self, nullptr) != CS_SUCCEED)
    return nullptr;
  return self;
}

CS_RETCODE OnServerMessage(CS_CONTEXT*, CS_CONNECTION* con, CS_SERVERMSG* m) {
  if (CtClient* self = Owner(con))
    self->serverMessages.push_back({static_cast<int>(m->msgnumber), static_cast<int>(m->severity),
                                    static_cast<int>(m->state), static_cast<int>(m->line),
                                    std::string(m->text, static_cast<size_t>(m->textlen)),
                                    std::string(m->svrname, static_cast<size_t>(m->svrnlen)),
                                    std::string(m->proc, static_cast<size_t>(m->proclen))});
  return CS_SUCCEED;
}

CS_RETCODE OnClientMessage(CS_CONTEXT*, CS_CONNECTION* con, CS_CLIENTMSG* m) {
  if (CtClient* self = Owner(con))
    self->clientMessages.push_back(
        {static_cast<int>(m->msgnumber), static_cast<int>(m->severity), 0, 0,
         std::string(m->msgstring, static_cast<size_t>(m->msgstringlen)), "", ""});
  return CS_SUCCEED;
}

}  // namespace

CtClient::CtClient() {
  if (cs_ctx_alloc(CS_VERSION_100, &ctx_) != CS_SUCCEED ||
      ct_init(ctx_, CS_VERSION_100) != CS_SUCCEED)
    throw std::runtime_error("CtClient: cannot set up a Client-Library context");
  ct_callback(ctx_, nullptr, CS_SET, CS_SERVERMSG_CB, reinterpret_cast<CS_VOID*>(&OnServerMessage));
  ct_callback(ctx_, nullptr, CS_SET, CS_CLIENTMSG_CB, reinterpret_cast<CS_VOID*>(&OnClientMessage));
  if (ct_con_alloc(ctx_, &con_) != CS_SUCCEED)
    throw std::runtime_error("CtClient: ct_con_alloc failed");
  CtClient* self = this;
  ct_con_props(con_, CS_SET, CS_USERDATA, &self, sizeof self, nullptr);
}

CtClient::~CtClient() {
  if (connected_) ct_close(con_, CS_UNUSED);
  if (con_) ct_con_drop(con_);
  if (ctx_) {
    ct_exit(ctx_, CS_FORCE_EXIT);
    cs_ctx_drop(ctx_);
  }
}

CS_RETCODE CtClient::Connect(const std::string& server, const std::string& user,
                             const std::string& password, const std::string& appName) {
  ct_con_props(con_, CS_SET, CS_USERNAME, const_cast<char*>(user.c_str()), CS_NULLTERM, nullptr);
  ct_con_props(con_, CS_SET, CS_PASSWORD, const_cast<char*>(password.c_str()), CS_NULLTERM,
               nullptr);
  ct_con_props(con_, CS_SET, CS_APPNAME, const_cast<char*>(appName.c_str()), CS_NULLTERM, nullptr);
  CS_RETCODE rc = ct_connect(con_, const_cast<char*>(server.c_str()), CS_NULLTERM);
  connected_ = rc == CS_SUCCEED;
  return rc;
}

std::vector<CtResult> CtClient::Run(const std::string& sql, bool* ok) {
  std::vector<CtResult> out;
  if (ok) *ok = false;
  CS_COMMAND* cmd = nullptr;
  if (ct_cmd_alloc(con_, &cmd) != CS_SUCCEED) return out;
  bool good = ct_command(cmd, CS_LANG_CMD, const_cast<char*>(sql.c_str()), CS_NULLTERM,
                         CS_UNUSED) == CS_SUCCEED &&
              ct_send(cmd) == CS_SUCCEED;
  return Results(cmd, good, ok);
}

namespace {

// ct_param for each parameter of a command.
bool SendParams(CS_COMMAND* cmd, const std::vector<CtParam>& params) {
  bool good = true;
  for (const CtParam& p : params) {
    CS_DATAFMT f;
    std::memset(&f, 0, sizeof f);
    std::snprintf(f.name, sizeof f.name, "%s", p.name.c_str());
    f.namelen = static_cast<CS_INT>(p.name.size());
    f.datatype = p.datatype;
    f.maxlength = p.maxlength ? p.maxlength : static_cast<CS_INT>(p.bytes.size());
    f.status = p.output ? CS_RETURN : CS_INPUTVALUE;
    CS_SMALLINT ind = p.null ? -1 : 0;
    good = good && ct_param(cmd, &f, const_cast<char*>(p.bytes.data()),
                            static_cast<CS_INT>(p.bytes.size()), ind) == CS_SUCCEED;
  }
  return good;
}

}  // namespace

std::vector<CtResult> CtClient::Rpc(const std::string& procedure,
                                    const std::vector<CtParam>& params, bool* ok) {
  if (ok) *ok = false;
  CS_COMMAND* cmd = nullptr;
  if (ct_cmd_alloc(con_, &cmd) != CS_SUCCEED) return {};
  bool good = ct_command(cmd, CS_RPC_CMD, const_cast<char*>(procedure.c_str()), CS_NULLTERM,
                         CS_NO_RECOMPILE) == CS_SUCCEED;
  good = good && SendParams(cmd, params);
  good = good && ct_send(cmd) == CS_SUCCEED;
  return Results(cmd, good, ok);
}

std::vector<CtResult> CtClient::Language(const std::string& sql,
                                         const std::vector<CtParam>& params, bool* ok) {
  if (ok) *ok = false;
  CS_COMMAND* cmd = nullptr;
  if (ct_cmd_alloc(con_, &cmd) != CS_SUCCEED) return {};
  bool good = ct_command(cmd, CS_LANG_CMD, const_cast<char*>(sql.c_str()), CS_NULLTERM,
                         CS_UNUSED) == CS_SUCCEED;
  good = good && SendParams(cmd, params);
  good = good && ct_send(cmd) == CS_SUCCEED;
  return Results(cmd, good, ok);
}

std::vector<CtResult> CtClient::Dynamic(CS_INT op, const std::string& id, const std::string& sql,
                                        const std::vector<CtParam>& params, bool* ok) {
  if (ok) *ok = false;
  CS_COMMAND* cmd = nullptr;
  if (ct_cmd_alloc(con_, &cmd) != CS_SUCCEED) return {};
  bool good = ct_dynamic(cmd, op, const_cast<char*>(id.c_str()), CS_NULLTERM,
                         op == CS_PREPARE ? const_cast<char*>(sql.c_str()) : nullptr,
                         op == CS_PREPARE ? CS_NULLTERM : CS_UNUSED) == CS_SUCCEED;
  // ct_setparam keeps pointers to the values until ct_send.
  std::vector<CtParam> kept = params;
  std::vector<CS_INT> lens(kept.size());
  std::vector<CS_SMALLINT> inds(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    CS_DATAFMT f;
    std::memset(&f, 0, sizeof f);
    f.datatype = kept[i].datatype;
    f.maxlength = kept[i].maxlength ? kept[i].maxlength : static_cast<CS_INT>(kept[i].bytes.size());
    f.status = CS_INPUTVALUE;
    lens[i] = static_cast<CS_INT>(kept[i].bytes.size());
    inds[i] = kept[i].null ? -1 : 0;
    good = good && ct_setparam(cmd, &f, kept[i].bytes.data(), &lens[i], &inds[i]) == CS_SUCCEED;
  }
  good = good && ct_send(cmd) == CS_SUCCEED;
  return Results(cmd, good, ok);
}

std::vector<CtResult> CtClient::Results(CS_COMMAND* cmd, bool good, bool* ok) {
  std::vector<CtResult> out;
  CS_INT type;
  CS_RETCODE rc;
  while (good && (rc = ct_results(cmd, &type)) == CS_SUCCEED) {
    CtResult r;
    r.type = type;
    if (type == CS_ROW_RESULT || type == CS_STATUS_RESULT || type == CS_PARAM_RESULT ||
        type == CS_COMPUTE_RESULT) {
      CS_INT n = 0;
      ct_res_info(cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr);
      std::vector<std::string> bufs(static_cast<size_t>(n));
      std::vector<CS_INT> lens(static_cast<size_t>(n));
      std::vector<CS_SMALLINT> inds(static_cast<size_t>(n));
      for (CS_INT i = 0; i < n; ++i) {
        CtColumn c;
        std::memset(&c.fmt, 0, sizeof c.fmt);
        ct_describe(cmd, i + 1, &c.fmt);
        size_t size = static_cast<size_t>(std::max<CS_INT>(c.fmt.maxlength, 1));
        if (c.fmt.datatype == CS_NUMERIC_TYPE || c.fmt.datatype == CS_DECIMAL_TYPE)
          size = sizeof(CS_NUMERIC);
        bufs[static_cast<size_t>(i)].assign(size, '\0');
        CS_DATAFMT bind = c.fmt;
        bind.format = CS_FMT_UNUSED;
        bind.maxlength = static_cast<CS_INT>(size);
        ct_bind(cmd, i + 1, &bind, bufs[static_cast<size_t>(i)].data(),
                &lens[static_cast<size_t>(i)], &inds[static_cast<size_t>(i)]);
        r.columns.push_back(c);
      }
      CS_INT read = 0;
      while ((rc = ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read)) == CS_SUCCEED ||
             rc == CS_ROW_FAIL) {
        std::vector<CtValue> row;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
          CtValue v;
          v.null = inds[i] == -1;
          if (!v.null) v.bytes = bufs[i].substr(0, static_cast<size_t>(lens[i]));
          row.push_back(v);
        }
        r.rows.push_back(row);
      }
    } else if (type == CS_DESCRIBE_RESULT) {
      CS_INT n = 0;
      ct_res_info(cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr);
      for (CS_INT i = 0; i < n; ++i) {
        CtColumn c;
        std::memset(&c.fmt, 0, sizeof c.fmt);
        ct_describe(cmd, i + 1, &c.fmt);
        r.columns.push_back(c);
      }
    } else if (type == CS_CMD_DONE) {
      ct_res_info(cmd, CS_ROW_COUNT, &r.rowCount, CS_UNUSED, nullptr);
    }
    out.push_back(std::move(r));
  }
  if (good && rc == CS_END_RESULTS && ok) *ok = true;
  ct_cmd_drop(cmd);
  return out;
}

std::string CtClient::ToText(const CtColumn& col, const CtValue& v) {
  if (v.null) return "NULL";
  CS_DATAFMT src = col.fmt;
  src.maxlength = static_cast<CS_INT>(v.bytes.size());
  CS_DATAFMT dst;
  std::memset(&dst, 0, sizeof dst);
  dst.datatype = CS_CHAR_TYPE;
  dst.format = CS_FMT_UNUSED;
  dst.maxlength = 4096;
  char buf[4096];
  CS_INT len = 0;
  std::string data = v.bytes;
  if (cs_convert(ctx_, &src, data.data(), &dst, buf, &len) != CS_SUCCEED)
    return "<cs_convert failed>";
  return std::string(buf, static_cast<size_t>(len));
}

std::unique_ptr<CtClient> Login(const TestServer& server) {
  auto c = std::make_unique<CtClient>();
  EXPECT_EQ(c->Connect(server.ServerName(), server.User(), server.Password()), CS_SUCCEED)
      << server.Log();
  return c;
}

}  // namespace ostrel::test
