#!/usr/bin/env bash
# Fills a new forum with a few folders and a short thread, through its own pages, so that a
# first visitor sees the views at work. The forum's other data stay as installed.
#
#   scripts/demo-content.sh FORUM_URL ADMIN_PASSWORD_FILE
#
# FORUM_URL is the forum's directory, for example http://127.0.0.1:8080/demo/. The content is
# posted as the forum's "Admin". A forum that already holds the folder "General" is left alone.
set -euo pipefail
url=${1:?usage: $0 FORUM_URL ADMIN_PASSWORD_FILE}
pwfile=${2:?usage: $0 FORUM_URL ADMIN_PASSWORD_FILE}
url=${url%/}

jar=$(mktemp)
trap 'rm -f "$jar"' EXIT
post() {  # path, then curl --data-urlencode arguments
    local path=$1
    shift
    curl -fsS -o /dev/null -b "$jar" -c "$jar" "$url/$path" "$@"
}
page() { curl -fsS -b "$jar" -c "$jar" "$url/$1"; }
# The id of the folder of that title listed on the page of folder $1.
folder_id() {
    page "keldrix.asp?Action=2506&fid=$1" | grep -o "fid=[0-9]*\">$2<" | head -n1 | sed 's/[^0-9]//g'
}
# The id of the message of that subject listed on the page of folder $1.
message_id() {
    page "keldrix.asp?Action=2506&fid=$1&MVT=1" | grep -o "mid=[0-9]*&[^\"]*\">$2<" | head -n1 |
        sed 's/^mid=\([0-9]*\).*/\1/'
}

post "keldrix.asp?Action=4005&iAction=2506" --data-urlencode "UserLoginName=Admin" \
    --data-urlencode "UserPassword@$pwfile"
grep -q "UID=Admin" "$jar" || { echo "demo-content: Admin could not sign in" >&2; exit 1; }
if [[ -n "$(folder_id 1 General)" ]]; then
    echo "demo-content: the forum already holds its demo folders"
    exit 0
fi

add_folder() {  # parent id, title, description
    post "keldrix.asp?Action=2520&fid=$1&iAction=2506" --data-urlencode "FolderName=$2" \
        --data-urlencode "FolderDescription=$3"
}
add_folder 1 General "Anything about the forum and its members"
add_folder 1 Help "Questions and answers about using the forum"
add_folder 1 "Off topic" "Everything else"
help=$(folder_id 1 Help)
add_folder "$help" Installation "Setting up a forum of your own"
add_folder "$help" "Mail and notifications" "Subscriptions and the mails they send"

general=$(folder_id 1 General)
crlf=$'\r\n'
post_message() {  # folder id, subject, body, sender
    post "keldrix.asp?Action=3020&fid=$1&iAction=2506" --data-urlencode "MessageSubject=$2" \
        --data-urlencode "MessageBody=$3" --data-urlencode "MessageSenderName=$4" \
        --data-urlencode "MessageSenderEmail="
}
reply() {  # folder id, message id, subject, body, sender
    post "keldrix.asp?Action=3270&fid=$1&mid=$2&iAction=2506" --data-urlencode "MessageSubject=$3" \
        --data-urlencode "MessageBody=$4" --data-urlencode "MessageSenderName=$5" \
        --data-urlencode "MessageSenderEmail="
}
# Bodies break their lines as a browser posts them, with CR LF.
post_message "$general" "Welcome to the forum" "Hello and welcome!$crlf${crlf}Browse the folders, open a thread to read it, and reply when you have something to add. Messages can be shown as a list, as threads or as expanded threads." "Forum Administrator"
welcome=$(message_id "$general" "Welcome to the forum")
reply "$general" "$welcome" "Re: Welcome to the forum" "Thanks! Glad to be here." "Forum Administrator"
first=$(message_id "$general" "Re: Welcome to the forum")
reply "$general" "$first" "Re: Re: Welcome to the forum" "Threads show who answered whom." "Forum Administrator"
post_message "$general" "How to register" "Choose Register at the top of the page. Once your account is approved you can sign in." "Forum Administrator"
post_message "$(folder_id "$help" Installation)" "Starting a forum of your own" "The installation's new-forum page creates a forum with its own database and web alias." "Forum Administrator"
echo "demo-content: folders and a short thread added"
