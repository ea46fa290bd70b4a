-- Mail and archiving: the mail settings, the new-posting mail, the subscription form and
-- list, and the archive page.

-- Mail settings. Mails go to the SMTP server "host" or "host:port" from the sender below;
-- notifications are sent while "[email_isenablenotification]" holds 1.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[email_servername]',
'localhost', 15, 'Mail server: host or host:port', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[email_senderemail]',
'forum@localhost', 15, 'Sender address of the forum''s mails', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[email_isenablenotification]',
'1', 15, 'Mail the subscribers of a message when a reply to it is approved (1) or not (0)', 0);

-- The new-posting mail, filled with the tokens of the approved reply; "<BR>" is a line break.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[email_newpostingsubject]',
'New reply: [messagesubject]', 15, 'Subject of the new-posting mail', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[email_newpostingbody]',
'Hello,

[messagesendername] replied in the folder "[foldername]" to a message you follow.

Subject: [messagesubject]
Date: [messagedate]

[messagebody]

You receive this mail because you subscribed to the replies of that message.
', 15, 'Body of the new-posting mail', 0);

-- The subscription form (6520, subscribing 6530) for the message "mid".
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addemailnotification]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Follow the replies - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Follow the replies to &ldquo;[messagesubject]&rdquo;</h1>
<p>Each reply to this message that is approved is mailed to the address below.</p>
<form class="kdxform" method="post" action="[serverpath]?Action=6530&fid=[folderid]&mid=[messageid]&iAction=3250">
<label>E-mail address <input type="email" name="UserEMail" value="[useremail]" maxlength="255" autocomplete="email" required></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Subscribe</button> <a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]">Back to the message</a></p>
</form>
</main>
</body></html>
', 1, 'Subscribe to the replies of a message', 1);

-- The subscriptions of a folder (6500, deleting 6510). Each check box posts the pair
-- subscriber "@KDXIS@" message id "@KDXIS@".
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>E-mail subscriptions - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>E-mail subscriptions of [foldername]</h1>
<form class="kdxinline" method="get" action="[serverpath]">
<input type="hidden" name="Action" value="6500">
<label>Folder [html_comboboxfolders]</label> <button type="submit">Show</button>
</form>
[do_filterrange]
<form method="post" action="[serverpath]?Action=6510&fid=[folderid]&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th><a href="[serverpath]?Action=6500&fid=[folderid]&sb=UserID&so=[not_sortorder]">Subscriber</a></th><th><a href="[serverpath]?Action=6500&fid=[folderid]&sb=EMail&so=[not_sortorder]">E-mail</a></th><th><a href="[serverpath]?Action=6500&fid=[folderid]&sb=Subject&so=[not_sortorder]">Message</a></th><th><a href="[serverpath]?Action=6500&fid=[folderid]&sb=DateCreated&so=[not_sortorder]">Date</a></th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="n[field_selection]" value="[userloginname]@KDXIS@[messageid]@KDXIS@" aria-label="Select the subscription of [userloginname]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[userloginname] ([userfirstname] [userlastname])</td><td>[useremail]</td><td><a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]">[messagesubject]</a></td><td class="kdxwhen">[messagedate]</td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxdanger">Delete the selected subscriptions</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-6500;

-- The archive page (7000, archiving 7010).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_archive]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Archive old threads - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Archive old threads</h1>
<p>Every thread whose last message is older than its folder''s age limit (in days) is moved to the archive. A folder without an age limit keeps all its threads.</p>
<form method="post" action="[serverpath]?Action=7010&iAction=20">
<p class="kdxactions"><button type="submit" class="kdxprimary">Archive the old threads now</button></p>
</form>
</main>
</body></html>
', 10, 'Archive old threads', 1);
