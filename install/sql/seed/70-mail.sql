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
'<html><head><title>KELDRIX - Follow the replies to [messagesubject]</title></head><body>
<h1>Follow the replies to "[messagesubject]"</h1>
<p>Each reply to this message that is approved is mailed to the address below.</p>
<form method="post" action="[serverpath]?Action=6530&fid=[folderid]&mid=[messageid]&iAction=3250">
<table>
<tr><td>E-mail</td><td><input type="email" name="UserEMail" value="[useremail]" size="40" maxlength="255"></td></tr>
</table>
<p><input type="submit" value="Subscribe"></p>
</form>
<p><a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]">Back to the message</a></p>
</body></html>
', 1, 'Subscribe to the replies of a message', 1);

-- The subscriptions of a folder (6500, deleting 6510). Each check box posts the pair
-- subscriber "@KDXIS@" message id "@KDXIS@".
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - E-mail subscriptions</title></head><body>
<h1>E-mail subscriptions of folder [folderid]</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=2502">Folders</a></p>
<form method="get" action="[serverpath]">
<input type="hidden" name="Action" value="6500">
<p>Folder id <input type="text" name="fid" value="[folderid]" size="8"> <input type="submit" value="Show"></p>
</form>
[do_filterrange]
<form method="post" action="[serverpath]?Action=6510&fid=[folderid]&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th><a href="[serverpath]?Action=6500&fid=[folderid]&sb=UserID&so=[not_sortorder]">Subscriber</a></th><th><a href="[serverpath]?Action=6500&fid=[folderid]&sb=EMail&so=[not_sortorder]">E-mail</a></th><th><a href="[serverpath]?Action=6500&fid=[folderid]&sb=Subject&so=[not_sortorder]">Message</a></th><th><a href="[serverpath]?Action=6500&fid=[folderid]&sb=DateCreated&so=[not_sortorder]">Date</a></th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="n[field_selection]" value="[userloginname]@KDXIS@[messageid]@KDXIS@"></td><td>[linenumber]</td><td>[userloginname] ([userfirstname] [userlastname])</td><td>[useremail]</td><td><a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]">[messagesubject]</a></td><td>[messagedate]</td></tr>
',
Footer='</table>
<p><input type="submit" value="Delete the selected subscriptions"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-6500;

-- The archive page (7000, archiving 7010).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_archive]',
'<html><head><title>KELDRIX - Archive old threads</title></head><body>
<h1>Archive old threads</h1>
<p><a href="kdxadmin.asp">Administration</a></p>
<p>Every thread whose last message is older than its folder''s age limit (in days) is moved to the archive. A folder without an age limit keeps all its threads.</p>
<form method="post" action="[serverpath]?Action=7010&iAction=20">
<p><input type="submit" value="Archive the old threads now"></p>
</form>
</body></html>
', 10, 'Archive old threads', 1);
