#!/usr/bin/env bash
# Signs in through the command runner against the stand-in gateway and a real Secret Service:
# company sign-in in a redirect-following "browser", then the personal account life cycle.
# Run inside core/platform/secret_store_test_session.sh (private D-Bus session, throwaway keyring).
#   signin_e2e.sh TANDORCTL DEVGATEWAY
set -euo pipefail
tandorctl=$1
devgateway=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
gateway_pid=
cleanup() {
  [[ -n $gateway_pid ]] && kill "$gateway_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check LABEL EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    echo "ok: $1"
  else
    echo "FAIL: $1"$'\n'"  expected: $2"$'\n'"  actual:   $3"
    failures=$((failures + 1))
  fi
}

"$devgateway" --port 0 >"$work/gateway.out" 2>"$work/gateway.log" &
gateway_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/gateway.out" 2>/dev/null && break
  sleep 0.05
done
origin=$(sed -n 's/^listening on //p' "$work/gateway.out")
[[ -n $origin ]] || { echo "stand-in gateway did not start"; cat "$work/gateway.log"; exit 1; }

control() { curl -sS -X "$1" "$origin/__control/$2" ${3:+-d "$3"}; }
json_get() { python3 -c 'import json,sys; v=json.load(sys.stdin)
for k in sys.argv[1:]: v=v.get(k) if isinstance(v,dict) else None
print(json.dumps(v, ensure_ascii=False) if not isinstance(v,str) else v)' "$@"; }
# Every credential of the program in the Secret Service, by target name, sorted.
stored_targets() {
  secret-tool search --all service vn.tandor.app 2>&1 | sed -n 's/^attribute\.target = //p' | sort | tr '\n' ' '
}
run() {  # run COMMAND [ARGS]: prints "stdout|stderr|exit code" and keeps the outputs for the leak check
  local out err rc=0
  out=$("$tandorctl" "$@" 2>"$work/stderr") || rc=$?
  err=$(cat "$work/stderr")
  printf '%s\n%s\n' "$out" "$err" >>"$work/outputs"
  printf '%s|%s|%s' "$out" "$err" "$rc"
}

mkdir -p "$XDG_CONFIG_HOME/vn.tandor.app"
cat >"$XDG_CONFIG_HOME/vn.tandor.app/config.json" <<JSON
{"gateway_url":"$origin","company":{"tenant_id":"congty-dev","client_id":"veltrim-desktop","gateway_scope":"api://veltrim-gateway/access","authority_host":"$origin/identity"}}
JSON

# --- Company sign-in in the browser ---------------------------------------------------------------
# Access tokens that live 125 s: with the 120 s margin they are kept for 5 s.
control POST script '{"identity_consent":"auto","identity_user":{"name":"Trần Minh","preferred_username":"minh.tran@congty.vn"},"identity_expires_in":125}' >/dev/null
company='{"kind":"company","name":"Trần Minh","username":"minh.tran@congty.vn"}'
check "login" "$company||0" "$(BROWSER="$here/browser-follow" BROWSER_FOLLOW_PAGE="$work/page.html" run login)"
check "browser shows the success page" "1" "$(grep -c 'Đăng nhập thành công' "$work/page.html" || true)"
check "vault after company sign-in" \
  "access_token.0.vn.tandor.app access_token.count.vn.tandor.app account.0.vn.tandor.app account.count.vn.tandor.app refresh_token.0.vn.tandor.app refresh_token.count.vn.tandor.app " \
  "$(stored_targets)"
# A new process starts with an empty session and uses the access token the sign-in stored.
check "auth_status after login" "$company||0" "$(run auth_status)"
check "one code exchange, no refresh" "1 null" \
  "$(control GET state | json_get counters identity_token_code) $(control GET state | json_get counters identity_token_refresh)"

# Once it has expired, many processes at once need a token: they take turns on the vault, one of
# them refreshes (the stand-in's refresh tokens are single-use) and the others use its token.
sleep 6
control POST script '{"identity_expires_in":3600}' >/dev/null
pids=()
for i in $(seq 24); do
  "$tandorctl" get_me >"$work/me.$i" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
check "24 concurrent get_me all answer" "0" "$failed"
check "their answers are the profile" "24" "$(grep -l '"models"' "$work"/me.* | wc -l)"
check "one refresh for all of them" "1" "$(control GET state | json_get counters identity_token_refresh)"
cat "$work"/me.* >>"$work/outputs"

# --- Personal account life cycle ------------------------------------------------------------------
email=lan@mail.vn
check "register" '"pending_verify"||0' "$(run personal_register '{"name":"Lan","email":"'$email'","password":"mat-khau-1"}')"
check "login before verifying" '|EMAIL_NOT_VERIFIED|1' "$(run personal_login '{"email":"'$email'","password":"mat-khau-1"}')"
check "resend" 'null||0' "$(run personal_resend '{"email":"'$email'"}')"
code=$(control GET state | json_get data accounts "$email" verify_code)
check "verify" '"active"||0' "$(run personal_verify '{"email":"'$email'","code":"'$code'"}')"
# A 401 from a public endpoint is the gateway's text, not the sign-in marker.
check "wrong password" '|Sai email hoặc mật khẩu|1' "$(run personal_login '{"email":"'$email'","password":"sai-mat-khau"}')"
check "forgot" '"Nếu email đã đăng ký, mã đặt lại mật khẩu đã được gửi tới đó."||0' "$(run personal_forgot '{"email":"'$email'"}')"
reset_code=$(control GET state | json_get data accounts "$email" reset_code)
check "reset" 'null||0' "$(run personal_reset '{"email":"'$email'","code":"'$reset_code'","password":"mat-khau-2"}')"
personal='{"kind":"personal","name":"Lan","username":"lan@mail.vn"}'
check "personal login" "$personal||0" "$(run personal_login '{"email":"'$email'","password":"mat-khau-2"}')"
check "vault after personal sign-in: the company token is gone" \
  "account.0.vn.tandor.app account.count.vn.tandor.app local_token.0.vn.tandor.app local_token.count.vn.tandor.app " \
  "$(stored_targets)"
check "auth_status" "$personal||0" "$(run auth_status)"
check "logout" 'null||0' "$(run logout)"
check "logout told the gateway" "1" "$(control GET state | json_get counters auth_logout)"
check "vault after logout" "" "$(stored_targets)"
check "auth_status after logout" 'null||0' "$(run auth_status)"

# --- No token ever shows in the runner's output ----------------------------------------------------
leaks=0
while read -r token; do
  [[ -n $token ]] && grep -qF -- "$token" "$work/outputs" && leaks=$((leaks + 1))
done < <(control GET state | python3 -c 'import json,sys; d=json.load(sys.stdin)["data"]
print("\n".join(list(d.get("access_tokens",{})) + list(d.get("identity",{}).get("refresh_tokens",{}))))')
check "no token in any output" "0" "$leaks"

exit $((failures > 0))
