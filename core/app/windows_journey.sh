#!/usr/bin/env bash
# A short journey of tandorctl.exe under Wine against the Linux stand-in gateway on loopback: a
# personal sign-in whose tokens go to Wine's Credential Manager, a streamed chat, a conversation
# saved and listed, an attachment with a Vietnamese name read from a Vietnamese folder.
#   windows_journey.sh TANDORCTL_EXE WINE_RUN WINEPREFIX STANDIN WORKBOOK
set -euo pipefail
tandorctl=$1
wine_run=$2
prefix=$3
standin=$4
workbook=$5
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
json_get() { python3 -c 'import json,sys; v=json.load(sys.stdin)
for k in sys.argv[1:]: v=v.get(k) if isinstance(v,dict) else (v[int(k)] if isinstance(v,list) else None)
print(json.dumps(v, ensure_ascii=False) if not isinstance(v,str) else v)' "$@"; }
run() {  # run COMMAND [ARGS]: "stdout|stderr|exit code"; every command here is expected to succeed
  local out err rc=0
  out=$("$wine_run" "$prefix" "$tandorctl" "$@" 2>"$work/stderr" | tr -d '\r') || rc=$?
  err=$(tr -d '\r' <"$work/stderr")
  # Runs in a subshell: a right answer followed by a crash at exit (code 5) is noted in a file.
  [[ $rc -eq 0 ]] || echo "$1 ended with exit code $rc" >>"$work/exit-codes"
  printf '%s|%s|%s' "$out" "$err" "$rc"
}

"$standin" --port 0 >"$work/gateway.out" 2>"$work/gateway.log" &
gateway_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/gateway.out" 2>/dev/null && break
  sleep 0.1
done
origin=$(sed -n 's/^listening on //p' "$work/gateway.out")
[[ -n $origin ]] || { echo "stand-in gateway did not start"; cat "$work/gateway.log"; exit 1; }
control() { curl -sS -X "$1" "$origin/__control/$2" ${3:+-d "$3"}; }

# The program's folder is the prefix user's RoamingAppData (the wine-run call creates the prefix).
"$wine_run" "$prefix" cmd /c "echo %APPDATA%" >/dev/null
app_dir=$(ls -d "$prefix"/drive_c/users/*/AppData/Roaming | grep -v /Public/ | head -1)/vn.tandor.app
rm -rf "$app_dir"
mkdir -p "$app_dir"
printf '{"gateway_url":"%s"}' "$origin" >"$app_dir/config.json"

# --- Personal sign-in, the vault in Wine's Credential Manager --------------------------------------
email=an@congty.vn
check "register" '"pending_verify"||0' \
  "$(run personal_register '{"name":"Nguyễn An","email":"'$email'","password":"mat-khau-dai-123"}')"
code=$(control GET state | json_get data accounts "$email" verify_code)
check "verify" '"active"||0' "$(run personal_verify '{"email":"'$email'","code":"'$code'"}')"
personal='{"kind":"personal","name":"Nguyễn An","username":"an@congty.vn"}'
check "personal login" "$personal||0" \
  "$(run personal_login '{"email":"'$email'","password":"mat-khau-dai-123"}')"
# Another process finds the sign-in in the Credential Manager.
check "auth_status in a new process" "$personal||0" "$(run auth_status)"
# Wine writes its registry to user.reg once its server has ended.
loader=${WINE_LOADER:-/usr/lib/wine/wine64}
WINEPREFIX=$prefix "${loader%/*}/wineserver" -w
check "the sign-in's token is a generic credential of the Credential Manager" "yes" \
  "$(grep -q 'Generic: local_token.0.vn.tandor.app' "$prefix/user.reg" && echo yes || echo no)"

# --- A streamed chat -------------------------------------------------------------------------------
request='{"request":{"model":"veltrim-fast","messages":[{"role":"user","content":"Chào bạn"}],"use_m365":false,"connectors":[],"web_search":false,"memory":false}}'
chat=$(run chat_send "$request")
events=$(printf '%s' "${chat%%|*}" | grep -c '^{' || true)
check "chat ends with its result" "null||0" "$(printf '%s' "$chat" | tail -1)"
check "chat streams several events" "yes" "$([[ $events -ge 3 ]] && echo yes || echo "no ($events)")"

# --- A conversation saved and listed ---------------------------------------------------------------
conversation='{"conversation":{"id":"c-quy-4","title":"Báo cáo quý 4","created_at":1765700000000,"updated_at":1765700000000,"messages":[{"role":"user","content":"Chào bạn"}]}}'
check "save_conversation" "null||0" "$(run save_conversation "$conversation")"
listed=$(run list_conversations)
check "list_conversations" "c-quy-4 Báo cáo quý 4" \
  "$(printf '%s' "${listed%%|*}" | json_get 0 id) $(printf '%s' "${listed%%|*}" | json_get 0 title)"

# --- An attachment with a Vietnamese name, in a Vietnamese folder ----------------------------------
mkdir -p "$work/Tài liệu"
cp "$workbook" "$work/Tài liệu/Báo cáo quý 4.xlsx"
attachment=$(run read_attachment '{"path":"Z:'"$work"'/Tài liệu/Báo cáo quý 4.xlsx"}')
check "read_attachment: name and kind" "Báo cáo quý 4.xlsx text" \
  "$(printf '%s' "${attachment%%|*}" | json_get name) $(printf '%s' "${attachment%%|*}" | json_get kind)"

pasted=$(run read_pasted_attachment '{"name":"Ghi chú.txt","data":"Q2jDoG8="}')
check "read_pasted_attachment" "Ghi chú.txt Chào" \
  "$(printf '%s' "${pasted%%|*}" | json_get name) $(printf '%s' "${pasted%%|*}" | json_get data)"

check "every command ended with exit code 0" "" "$(cat "$work/exit-codes" 2>/dev/null)"

echo "$failures failure(s)"
[[ $failures -eq 0 ]]
