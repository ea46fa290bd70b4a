-- Members: the layouts of the group, user and folder-rights lists, the sign-in, registration,
-- reminder, user, group and grant pages, and the member settings.
--
-- Selection forms post only their check boxes: the action, the page to come back to and the
-- group, user or folder they are about travel in the form's address, and the buttons carry no
-- name, because every posted value is handed to the operation.

-- Groups (3500).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Groups</title></head><body>
<h1>Groups</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=3510&iAction=3500">Add a group</a> | <a href="[serverpath]?Action=4000">Users</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=3540&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th><a href="[serverpath]?Action=3500&sb=ID&so=[not_sortorder]">Name</a></th><th><a href="[serverpath]?Action=3500&sb=Description&so=[not_sortorder]">Description</a></th><th>System</th><th></th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="g[field_selection]" value="[groupname]"></td><td>[linenumber]</td><td><a href="[serverpath]?Action=3580&gid=[groupnameurl]">[groupname]</a></td><td>[groupdescription]</td><td><input type="checkbox" disabled [usersystemhtml]></td><td><a href="[serverpath]?Action=3560&gid=[groupnameurl]&iAction=3500">Edit</a> | <a href="[serverpath]?Action=3580&gid=[groupnameurl]">Members</a></td></tr>
',
Footer='</table>
<p><input type="submit" value="Delete the selected groups"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-3500;

-- Members of a group (3580).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Members of [groupname]</title></head><body>
<h1>Members of [groupname]</h1>
<p>[groupdescription]</p>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=3500">Groups</a> | <a href="[serverpath]?Action=3590&gid=[groupnameurl]&iAction=3580">Add members</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=3610&gid=[groupnameurl]&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th>Login name</th><th>First name</th><th>Last name</th><th>E-mail</th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="u[field_selection]" value="[userloginname]"></td><td>[linenumber]</td><td><a href="[serverpath]?Action=4040&uid=[userloginnameurl]&iAction=4000">[userloginname]</a></td><td>[userfirstname]</td><td>[userlastname]</td><td>[useremail]</td></tr>
',
Footer='</table>
<p><input type="submit" value="Remove the selected members"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-3600;

-- Users outside a group (3590).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Add members to [groupname]</title></head><body>
<h1>Add members to [groupname]</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=3580&gid=[groupnameurl]">Members of [groupname]</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=3600&gid=[groupnameurl]&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th>Login name</th><th>First name</th><th>Last name</th><th>E-mail</th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="u[field_selection]" value="[userloginname]"></td><td>[linenumber]</td><td>[userloginname]</td><td>[userfirstname]</td><td>[userlastname]</td><td>[useremail]</td></tr>
',
Footer='</table>
<p><input type="submit" value="Add the selected users"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-3700;

-- Users (4000).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Users</title></head><body>
<h1>Users</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=4100">Users waiting for approval</a> | <a href="[serverpath]?Action=3500">Groups</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=4030&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th><a href="[serverpath]?Action=4000&sb=LoginName&so=[not_sortorder]">Login name</a></th><th><a href="[serverpath]?Action=4000&sb=FirstName&so=[not_sortorder]">First name</a></th><th><a href="[serverpath]?Action=4000&sb=LastName&so=[not_sortorder]">Last name</a></th><th><a href="[serverpath]?Action=4000&sb=EMail&so=[not_sortorder]">E-mail</a></th><th><a href="[serverpath]?Action=4000&sb=LastVisit&so=[not_sortorder]">Last visit</a></th><th>Approved</th><th></th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="u[field_selection]" value="[userloginname]"></td><td>[linenumber]</td><td>[userloginname]</td><td>[userfirstname]</td><td>[userlastname]</td><td>[useremail]</td><td>[userlastvisit]</td><td><input type="checkbox" disabled [userapprovedhtml]></td><td><a href="[serverpath]?Action=4040&uid=[userloginnameurl]&iAction=4000">Edit</a> | <a href="[serverpath]?Action=4060&uid=[userloginnameurl]">Groups</a></td></tr>
',
Footer='</table>
<p><input type="submit" value="Delete the selected users">
<input type="submit" formaction="[serverpath]?Action=4110&iAction=[initialaction]" value="Approve the selected users">
<input type="submit" formaction="[serverpath]?Action=4120&iAction=[initialaction]" value="Withdraw their approval"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-4000;

-- Groups of a user (4060).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Groups of [userloginname]</title></head><body>
<h1>Groups of [userloginname]</h1>
<p>[userfirstname] [userlastname]</p>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=4000">Users</a> | <a href="[serverpath]?Action=4070&uid=[userloginnameurl]&iAction=4060">Add to groups</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=4090&uid=[userloginnameurl]&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th>Group</th><th>Description</th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="g[field_selection]" value="[groupname]"></td><td>[linenumber]</td><td>[groupname]</td><td>[groupdescription]</td></tr>
',
Footer='</table>
<p><input type="submit" value="Remove from the selected groups"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-4100;

-- Groups a user is not in (4070).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Add [userloginname] to groups</title></head><body>
<h1>Add [userloginname] to groups</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=4060&uid=[userloginnameurl]">Groups of [userloginname]</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=4080&uid=[userloginnameurl]&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th>Group</th><th>Description</th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="g[field_selection]" value="[groupname]"></td><td>[linenumber]</td><td>[groupname]</td><td>[groupdescription]</td></tr>
',
Footer='</table>
<p><input type="submit" value="Add to the selected groups"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-4200;

-- Users waiting for approval (4100).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Users waiting for approval</title></head><body>
<h1>Users waiting for approval</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=4000">Users</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=4110&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th><a href="[serverpath]?Action=4100&sb=LoginName&so=[not_sortorder]">Login name</a></th><th>First name</th><th>Last name</th><th>E-mail</th><th><a href="[serverpath]?Action=4100&sb=DateCreated&so=[not_sortorder]">Registered</a></th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="u[field_selection]" value="[userloginname]"></td><td>[linenumber]</td><td>[userloginname]</td><td>[userfirstname]</td><td>[userlastname]</td><td>[useremail]</td><td>[usercreateddate]</td></tr>
',
Footer='</table>
<p><input type="submit" value="Approve the selected users">
<input type="submit" formaction="[serverpath]?Action=4030&iAction=[initialaction]" value="Delete the selected users"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-4300;

-- Access rights of a folder (5000). A revoke check box posts the group and the code, each
-- followed by the list marker.
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Rights on [foldername]</title></head><body>
<h1>Rights on [foldername]</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=5010&fid=[folderid]&iAction=5000">Grant a right</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=5030&fid=[folderid]&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th><a href="[serverpath]?Action=5000&fid=[folderid]&sb=GroupName&so=[not_sortorder]">Group</a></th><th><a href="[serverpath]?Action=5000&fid=[folderid]&sb=Permission&so=[not_sortorder]">Right</a></th><th>External group</th><th>Source</th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="r[field_selection]" value="[securitygroupname]@KDXIS@[securitypermission]@KDXIS@"></td><td>[field_selection]</td><td>[securitygroupname]</td><td>[securitypermissionstring] ([securitypermission])</td><td>[securityisexternalgroup]</td><td>[securitysourceds]</td></tr>
',
Footer='</table>
<p><input type="submit" value="Revoke the selected rights"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-5000;

-- Sign-in (4170). The folder travels as a field so that a login on the forum page can open a
-- folder protected by the login screen.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_login]',
'<html><head><title>KELDRIX - Sign in</title></head><body>
<h1>Sign in</h1>
<form method="post" action="[serverpath]?Action=4005&iAction=[initialaction]">
<input type="hidden" name="fid" value="[folderid]">
<table>
<tr><td>Login name</td><td><input type="text" name="UserLoginName" size="30" maxlength="50"></td></tr>
<tr><td>Password</td><td><input type="password" name="UserPassword" size="30" autocomplete="current-password"></td></tr>
</table>
<p><input type="submit" value="Sign in"></p>
</form>
<p><a href="[serverpath]?Action=4010&iAction=4170">Register</a> | <a href="[serverpath]?Action=4130">Forgot your password?</a></p>
</body></html>
', 1, 'Sign-in page', 1);

-- Registration (4010, posting 4020).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_adduser]',
'<html><head><title>KELDRIX - Register</title></head><body>
<h1>Register</h1>
<form method="post" action="[serverpath]?Action=4020&iAction=4170">
<table>
<tr><td>Login name</td><td><input type="text" name="UserLoginName" size="30" maxlength="50"></td></tr>
<tr><td>First name</td><td><input type="text" name="UserFirstName" size="30" maxlength="50"></td></tr>
<tr><td>Last name</td><td><input type="text" name="UserLastName" size="30" maxlength="50"></td></tr>
<tr><td>E-mail</td><td><input type="email" name="UserEmail" size="30" maxlength="255"></td></tr>
<tr><td>Password</td><td><input type="password" name="UserPassword" size="30" autocomplete="new-password"></td></tr>
<tr><td>Messages shown</td><td><select name="UserMessageView">
<option value="1" [userpreferedmessageviewislinear]>as a list</option>
<option value="2" [userpreferedmessageviewisthreaded]>as threads</option>
<option value="4" [userpreferedmessageviewisthreadedexpanded]>as expanded threads</option>
</select></td></tr>
</table>
<p><input type="submit" value="Register"></p>
</form>
<p><a href="[serverpath]?Action=4170&iAction=[initialaction]">Sign in</a></p>
</body></html>
', 1, 'Registration form', 1);

-- Password reminder (4130, posting 4140) and its two answers (4150, 4160).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_reminduser]',
'<html><head><title>KELDRIX - Password reminder</title></head><body>
<h1>Password reminder</h1>
<p>Type your login name: a new password is sent to the e-mail address of your account.</p>
<form method="post" action="[serverpath]?Action=4140">
<p>Login name <input type="text" name="UserLoginName" size="30" maxlength="50">
<input type="submit" value="Send"></p>
</form>
<p><a href="[serverpath]?Action=4170">Sign in</a></p>
</body></html>
', 1, 'Password reminder form', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_remindusersuccess]',
'<html><head><title>KELDRIX - Password reminder</title></head><body>
<h1>Password reminder</h1>
<p>A new password has been sent to the e-mail address of your account.</p>
<p><a href="[serverpath]?Action=4170">Sign in</a></p>
</body></html>
', 1, 'Password reminder sent', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_reminduserfailed]',
'<html><head><title>KELDRIX - Password reminder</title></head><body>
<h1>Password reminder</h1>
<p>No reminder can be sent: no account has this login name, or the account has no e-mail address. Ask the forum''s administrator.</p>
<p><a href="[serverpath]?Action=4130">Try again</a> | <a href="[serverpath]?Action=4010&iAction=4170">Register</a></p>
</body></html>
', 1, 'Password reminder failed', 1);

-- Edit a user (4040, posting 4050). The login travels as a field; an empty password keeps
-- the stored one.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_edituser]',
'<html><head><title>KELDRIX - User [userloginname]</title></head><body>
<h1>User [userloginname]</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=4000">Users</a> | <a href="[serverpath]?Action=4060&uid=[userloginnameurl]">Groups of this user</a></p>
<form method="post" action="[serverpath]?Action=4050&iAction=4000">
<input type="hidden" name="uid" value="[userloginname]">
<table>
<tr><td>Login name</td><td>[userloginname]</td></tr>
<tr><td>First name</td><td><input type="text" name="UserFirstName" value="[userfirstname]" size="30" maxlength="50"></td></tr>
<tr><td>Last name</td><td><input type="text" name="UserLastName" value="[userlastname]" size="30" maxlength="50"></td></tr>
<tr><td>E-mail</td><td><input type="email" name="UserEMail" value="[useremail]" size="30" maxlength="255"></td></tr>
<tr><td>New password</td><td><input type="password" name="UserPassword" value="[userpassword]" size="30" autocomplete="new-password"> (leave empty to keep the password)</td></tr>
<tr><td>Messages shown</td><td><select name="UserMessageView">
<option value="1" [userpreferedmessageviewislinear]>as a list</option>
<option value="2" [userpreferedmessageviewisthreaded]>as threads</option>
<option value="4" [userpreferedmessageviewisthreadedexpanded]>as expanded threads</option>
</select></td></tr>
<tr><td>Registered</td><td>[usercreateddate]</td></tr>
<tr><td>Last visit</td><td>[userlastvisit]</td></tr>
<tr><td>Approved</td><td><input type="checkbox" disabled [userapprovedhtml]></td></tr>
<tr><td>Predefined</td><td><input type="checkbox" disabled [usersystemhtml]></td></tr>
</table>
<p><input type="submit" value="Save"></p>
</form>
</body></html>
', 10, 'Edit a user', 1);

-- Add a group (3510, posting 3520) and describe one (3560, posting 3570).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addgroup]',
'<html><head><title>KELDRIX - Add a group</title></head><body>
<h1>Add a group</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=3500">Groups</a></p>
<form method="post" action="[serverpath]?Action=3520&iAction=3500">
<table>
<tr><td>Name</td><td><input type="text" name="GroupName" size="40" maxlength="50"></td></tr>
<tr><td>Description</td><td><input type="text" name="GroupDescription" size="60" maxlength="255"></td></tr>
</table>
<p><input type="submit" value="Add"></p>
</form>
</body></html>
', 10, 'Add a group', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editgroup]',
'<html><head><title>KELDRIX - Group [groupname]</title></head><body>
<h1>Group [groupname]</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=3500">Groups</a> | <a href="[serverpath]?Action=3580&gid=[groupnameurl]">Members</a></p>
<form method="post" action="[serverpath]?Action=3570&iAction=3500">
<input type="hidden" name="gid" value="[groupname]">
<table>
<tr><td>Name</td><td>[groupname]</td></tr>
<tr><td>Description</td><td><input type="text" name="GroupDescription" value="[groupdescription]" size="60" maxlength="255"></td></tr>
</table>
<p><input type="submit" value="Save"></p>
</form>
</body></html>
', 10, 'Describe a group', 1);

-- Grant a right on a folder (5010, posting 5020).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addaccesspermission]',
'<html><head><title>KELDRIX - Grant a right on [foldername]</title></head><body>
<h1>Grant a right on [foldername]</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=5000&fid=[securityfolderid]">Rights on [foldername]</a></p>
<form method="post" action="[serverpath]?Action=5020&iAction=5000">
<input type="hidden" name="fid" value="[securityfolderid]">
<table>
<tr><td>Group</td><td>[html_comboboxgroups]</td></tr>
<tr><td>Right</td><td>[html_comboboxaccesspermissions]</td></tr>
<tr><td>External group</td><td><input type="checkbox" name="IsExternalGroup" value="1"></td></tr>
<tr><td>Source</td><td><input type="text" name="SourceDS" size="40" maxlength="255"></td></tr>
</table>
<p><input type="submit" value="Grant"></p>
</form>
</body></html>
', 10, 'Grant a right on a folder', 1);

-- The reminder mail. It carries the new password the reminder has just set.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[email_remindaccountsubject]',
'Your KELDRIX account', 15, 'Subject of the password reminder mail', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[email_remindaccountbody]',
'Hello [userfirstname],

a new password was asked for your account on the forum.

Login name: [userloginname]
Password: [userpassword]

Sign in with this password and change it.
', 15, 'Body of the password reminder mail', 0);
