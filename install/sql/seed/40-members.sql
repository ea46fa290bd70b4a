-- Members: the layouts of the group, user and folder-rights lists, the sign-in, registration,
-- reminder, user, group and grant pages, and the member settings.
--
-- Selection forms post only their check boxes: the action, the page to come back to and the
-- group, user or folder they are about travel in the form's address, and the buttons carry no
-- name, because every posted value is handed to the operation.

-- Groups (3500).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Groups - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Groups</h1>
<p class="kdxactions"><a class="kdxbutton kdxprimary" href="[serverpath]?Action=3510&iAction=3500">Add a group</a> <a class="kdxbutton" href="[serverpath]?Action=4000">Users</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=3540&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th><a href="[serverpath]?Action=3500&sb=ID&so=[not_sortorder]">Name</a></th><th><a href="[serverpath]?Action=3500&sb=Description&so=[not_sortorder]">Description</a></th><th>Predefined</th><th><span class="kdxhidden">Links</span></th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="g[field_selection]" value="[groupname]" aria-label="Select [groupname]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject"><a href="[serverpath]?Action=3580&gid=[groupnameurl]">[groupname]</a></td><td>[groupdescription]</td><td><input type="checkbox" disabled [usersystemhtml] aria-label="Predefined"></td><td class="kdxrowlinks"><a href="[serverpath]?Action=3560&gid=[groupnameurl]&iAction=3500">Edit</a> <a href="[serverpath]?Action=3580&gid=[groupnameurl]">Members</a></td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxdanger" onclick="return confirm(''Delete the selected groups?'')">Delete the selected groups</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-3500;

-- Members of a group (3580).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Members of [groupname] - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=3500">Groups</a> &rsaquo; [groupname]</p>
<h1>Members of [groupname]</h1>
<p class="kdxdescription">[groupdescription]</p>
<p class="kdxactions"><a class="kdxbutton kdxprimary" href="[serverpath]?Action=3590&gid=[groupnameurl]&iAction=3580">Add members</a> <a class="kdxbutton" href="[serverpath]?Action=3560&gid=[groupnameurl]&iAction=3500">Describe the group</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=3610&gid=[groupnameurl]&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th>Login name</th><th>First name</th><th>Last name</th><th>E-mail</th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="u[field_selection]" value="[userloginname]" aria-label="Select [userloginname]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject"><a href="[serverpath]?Action=4040&uid=[userloginnameurl]&iAction=4000">[userloginname]</a></td><td>[userfirstname]</td><td>[userlastname]</td><td>[useremail]</td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxdanger">Remove the selected members</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-3600;

-- Users outside a group (3590).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Add members to [groupname] - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=3500">Groups</a> &rsaquo; <a href="[serverpath]?Action=3580&gid=[groupnameurl]">[groupname]</a></p>
<h1>Add members to [groupname]</h1>
[do_filterrange]
<form method="post" action="[serverpath]?Action=3600&gid=[groupnameurl]&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th>Login name</th><th>First name</th><th>Last name</th><th>E-mail</th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="u[field_selection]" value="[userloginname]" aria-label="Select [userloginname]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[userloginname]</td><td>[userfirstname]</td><td>[userlastname]</td><td>[useremail]</td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxprimary">Add the selected users</button> <a href="[serverpath]?Action=3580&gid=[groupnameurl]">Cancel</a></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-3700;

-- Users (4000).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Users - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Users</h1>
<p class="kdxactions"><a class="kdxbutton" href="[serverpath]?Action=4100">Users waiting for approval</a> <a class="kdxbutton" href="[serverpath]?Action=3500">Groups</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=4030&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th><a href="[serverpath]?Action=4000&sb=LoginName&so=[not_sortorder]">Login name</a></th><th><a href="[serverpath]?Action=4000&sb=FirstName&so=[not_sortorder]">First name</a></th><th><a href="[serverpath]?Action=4000&sb=LastName&so=[not_sortorder]">Last name</a></th><th><a href="[serverpath]?Action=4000&sb=EMail&so=[not_sortorder]">E-mail</a></th><th><a href="[serverpath]?Action=4000&sb=LastVisit&so=[not_sortorder]">Last visit</a></th><th>Approved</th><th><span class="kdxhidden">Links</span></th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="u[field_selection]" value="[userloginname]" aria-label="Select [userloginname]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[userloginname]</td><td>[userfirstname]</td><td>[userlastname]</td><td>[useremail]</td><td class="kdxwhen">[userlastvisit]</td><td><input type="checkbox" disabled [userapprovedhtml] aria-label="Approved"></td><td class="kdxrowlinks"><a href="[serverpath]?Action=4040&uid=[userloginnameurl]&iAction=4000">Edit</a> <a href="[serverpath]?Action=4060&uid=[userloginnameurl]">Groups</a></td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" formaction="[serverpath]?Action=4110&iAction=[initialaction]">Approve the selected users</button> <button type="submit" formaction="[serverpath]?Action=4120&iAction=[initialaction]">Withdraw their approval</button> <button type="submit" class="kdxdanger" onclick="return confirm(''Delete the selected users?'')">Delete the selected users</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-4000;

-- Groups of a user (4060).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Groups of [userloginname] - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=4000">Users</a> &rsaquo; <a href="[serverpath]?Action=4040&uid=[userloginnameurl]&iAction=4000">[userloginname]</a></p>
<h1>Groups of [userloginname]</h1>
<p class="kdxdescription">[userfirstname] [userlastname]</p>
<p class="kdxactions"><a class="kdxbutton kdxprimary" href="[serverpath]?Action=4070&uid=[userloginnameurl]&iAction=4060">Add to groups</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=4090&uid=[userloginnameurl]&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th>Group</th><th>Description</th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="g[field_selection]" value="[groupname]" aria-label="Select [groupname]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[groupname]</td><td>[groupdescription]</td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxdanger">Remove from the selected groups</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-4100;

-- Groups a user is not in (4070).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Add [userloginname] to groups - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=4000">Users</a> &rsaquo; <a href="[serverpath]?Action=4060&uid=[userloginnameurl]">Groups of [userloginname]</a></p>
<h1>Add [userloginname] to groups</h1>
[do_filterrange]
<form method="post" action="[serverpath]?Action=4080&uid=[userloginnameurl]&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th>Group</th><th>Description</th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="g[field_selection]" value="[groupname]" aria-label="Select [groupname]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[groupname]</td><td>[groupdescription]</td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxprimary">Add to the selected groups</button> <a href="[serverpath]?Action=4060&uid=[userloginnameurl]">Cancel</a></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-4200;

-- Users waiting for approval (4100).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Users waiting for approval - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=4000">Users</a> &rsaquo; waiting for approval</p>
<h1>Users waiting for approval</h1>
[do_filterrange]
<form method="post" action="[serverpath]?Action=4110&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th><a href="[serverpath]?Action=4100&sb=LoginName&so=[not_sortorder]">Login name</a></th><th>First name</th><th>Last name</th><th>E-mail</th><th><a href="[serverpath]?Action=4100&sb=DateCreated&so=[not_sortorder]">Registered</a></th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="u[field_selection]" value="[userloginname]" aria-label="Select [userloginname]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[userloginname]</td><td>[userfirstname]</td><td>[userlastname]</td><td>[useremail]</td><td class="kdxwhen">[usercreateddate]</td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxprimary">Approve the selected users</button> <button type="submit" class="kdxdanger" formaction="[serverpath]?Action=4030&iAction=[initialaction]">Delete the selected users</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-4300;

-- Access rights of a folder (5000). A revoke check box posts the group and the code, each
-- followed by the list marker.
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Rights on [foldername] - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=2505">Folders</a> &rsaquo; <a href="[serverpath]?Action=2505&fid=[folderid]">[foldername]</a></p>
<h1>Rights on [foldername]</h1>
<p class="kdxactions"><a class="kdxbutton kdxprimary" href="[serverpath]?Action=5010&fid=[folderid]&iAction=5000">Grant rights</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=5030&fid=[folderid]&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th><a href="[serverpath]?Action=5000&fid=[folderid]&sb=GroupName&so=[not_sortorder]">Group</a></th><th><a href="[serverpath]?Action=5000&fid=[folderid]&sb=Permission&so=[not_sortorder]">Right</a></th><th>External group</th><th>Source</th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="r[field_selection]" value="[securitygroupname]@KDXIS@[securitypermission]@KDXIS@" aria-label="Select right [field_selection]"></td><td class="kdxnum">[field_selection]</td><td class="kdxsubject">[securitygroupname]</td><td>[securitypermissionstring]</td><td>[securityisexternalgroupreadable]</td><td>[securitysourceds]</td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxdanger">Revoke the selected rights</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-5000;

-- Sign-in (4170). The folder travels as a field so that a login on the forum page can open a
-- folder protected by the login screen. A refused sign-in writes this page again; a
-- registration comes back to it (initial action 4170), and its notice says then whether the
-- new account may sign in at once: the stylesheet shows the notice by the initial action and
-- its sentence by the approval setting.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_login]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Sign in - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Sign in</h1>
<div class="kdxnotice kdxregistered" data-after="[initialaction]" data-autoaccept="[users_autoacceptnewusers]" role="status"><p>Your account has been created.</p><p class="kdxapproved">You can sign in with it now.</p><p class="kdxawaiting">It awaits the approval of an administrator: you can sign in once it is approved.</p></div>
<form class="kdxform" method="post" action="[serverpath]?Action=4005&iAction=[initialaction]">
<input type="hidden" name="fid" value="[folderid]">
<label>Login name <input type="text" name="UserLoginName" maxlength="50" autocomplete="username" required></label>
<label>Password <input type="password" name="UserPassword" autocomplete="current-password"></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Sign in</button></p>
<p class="kdxhint">When a sign-in is refused, the login name or the password is wrong, or the account still awaits the approval of an administrator.</p>
</form>
<p><a href="[serverpath]?Action=4010&iAction=4170">Register</a> &middot; <a href="[serverpath]?Action=4130">Forgot your password?</a></p>
</main>
</body></html>
', 1, 'Sign-in page', 1);

-- Registration (4010, posting 4020). The view preference is a set of radio buttons.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_adduser]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Register - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Register</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=4020&iAction=4170">
<label>Login name <input type="text" name="UserLoginName" maxlength="50" autocomplete="username" required></label>
<label>First name <input type="text" name="UserFirstName" maxlength="50" autocomplete="given-name"></label>
<label>Last name <input type="text" name="UserLastName" maxlength="50" autocomplete="family-name"></label>
<label>E-mail address <input type="email" name="UserEmail" maxlength="255" autocomplete="email"></label>
<label>Password <input type="password" name="UserPassword" autocomplete="new-password" required></label>
<fieldset class="kdxradios"><legend>Show messages</legend>
<label class="kdxcheck"><input type="radio" name="UserMessageView" value="1" [userpreferedmessageviewislinearhtmlcheck]> as a list</label>
<label class="kdxcheck"><input type="radio" name="UserMessageView" value="2" [userpreferedmessageviewisthreadedhtmlcheck]> as threads</label>
<label class="kdxcheck"><input type="radio" name="UserMessageView" value="4" [userpreferedmessageviewisthreadedexpandedhtmlcheck]> as expanded threads</label>
</fieldset>
<p class="kdxhint">The e-mail address receives a new password when you ask for one.</p>
<p class="kdxactions"><button type="submit" class="kdxprimary">Register</button></p>
</form>
<p><a href="[serverpath]?Action=4170&iAction=[initialaction]">Sign in</a></p>
</main>
</body></html>
', 1, 'Registration form', 1);

-- Password reminder (4130, posting 4140) and its two answers (4150, 4160).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_reminduser]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Password reminder - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Password reminder</h1>
<p>Type your login name: a new password is sent to the e-mail address of your account.</p>
<form class="kdxform" method="post" action="[serverpath]?Action=4140">
<label>Login name <input type="text" name="UserLoginName" maxlength="50" autocomplete="username" required></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Send</button></p>
</form>
<p><a href="[serverpath]?Action=4170">Sign in</a></p>
</main>
</body></html>
', 1, 'Password reminder form', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_remindusersuccess]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Password reminder - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Password reminder</h1>
<p class="kdxnotice">A new password has been sent to the e-mail address of your account.</p>
<p><a class="kdxbutton kdxprimary" href="[serverpath]?Action=4170">Sign in</a></p>
</main>
</body></html>
', 1, 'Password reminder sent', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_reminduserfailed]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Password reminder - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Password reminder</h1>
<p class="kdxerrorbox">No reminder can be sent: no account has this login name, or the account has no e-mail address. Ask the forum''s administrator.</p>
<p class="kdxactions"><a class="kdxbutton kdxprimary" href="[serverpath]?Action=4130">Try again</a> <a class="kdxbutton" href="[serverpath]?Action=4010&iAction=4170">Register</a></p>
</main>
</body></html>
', 1, 'Password reminder failed', 1);

-- Edit a user (4040, posting 4050). The login travels as a field; an empty password keeps
-- the stored one.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_edituser]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>User [userloginname] - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=4000">Users</a> &rsaquo; [userloginname]</p>
<h1>User [userloginname]</h1>
<p class="kdxactions"><a class="kdxbutton" href="[serverpath]?Action=4060&uid=[userloginnameurl]">Groups of this user</a></p>
<form class="kdxform" method="post" action="[serverpath]?Action=4050&iAction=4000">
<input type="hidden" name="uid" value="[userloginname]">
<dl class="kdxfacts"><dt>Login name</dt><dd>[userloginname]</dd><dt>Registered</dt><dd>[usercreateddate]</dd><dt>Last visit</dt><dd>[userlastvisit]</dd></dl>
<label>First name <input type="text" name="UserFirstName" value="[userfirstname]" maxlength="50"></label>
<label>Last name <input type="text" name="UserLastName" value="[userlastname]" maxlength="50"></label>
<label>E-mail address <input type="email" name="UserEMail" value="[useremail]" maxlength="255"></label>
<label>New password (leave empty to keep the password) <input type="password" name="UserPassword" value="[userpassword]" autocomplete="new-password"></label>
<fieldset class="kdxradios"><legend>Show messages</legend>
<label class="kdxcheck"><input type="radio" name="UserMessageView" value="1" [userpreferedmessageviewislinearhtmlcheck]> as a list</label>
<label class="kdxcheck"><input type="radio" name="UserMessageView" value="2" [userpreferedmessageviewisthreadedhtmlcheck]> as threads</label>
<label class="kdxcheck"><input type="radio" name="UserMessageView" value="4" [userpreferedmessageviewisthreadedexpandedhtmlcheck]> as expanded threads</label>
</fieldset>
<label class="kdxcheck"><input type="checkbox" disabled [userapprovedhtml]> Approved</label>
<label class="kdxcheck"><input type="checkbox" disabled [usersystemhtml]> Predefined</label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save</button> <a href="[serverpath]?Action=4000">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Edit a user', 1);

-- Add a group (3510, posting 3520) and describe one (3560, posting 3570).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addgroup]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Add a group - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=3500">Groups</a> &rsaquo; new</p>
<h1>Add a group</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=3520&iAction=3500">
<label>Name <input type="text" name="GroupName" maxlength="50" required></label>
<label>Description <input type="text" name="GroupDescription" maxlength="255"></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Add</button> <a href="[serverpath]?Action=3500">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Add a group', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editgroup]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Group [groupname] - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=3500">Groups</a> &rsaquo; [groupname]</p>
<h1>Group [groupname]</h1>
<p class="kdxactions"><a class="kdxbutton" href="[serverpath]?Action=3580&gid=[groupnameurl]">Members</a></p>
<form class="kdxform" method="post" action="[serverpath]?Action=3570&iAction=3500">
<input type="hidden" name="gid" value="[groupname]">
<dl class="kdxfacts"><dt>Name</dt><dd>[groupname]</dd></dl>
<label>Description <input type="text" name="GroupDescription" value="[groupdescription]" maxlength="255"></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save</button> <a href="[serverpath]?Action=3500">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Describe a group', 1);

-- Grant rights on a folder (5010, posting 5020). Every ticked group gets every ticked right.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addaccesspermission]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Grant rights on [foldername] - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=2505">Folders</a> &rsaquo; <a href="[serverpath]?Action=5000&fid=[securityfolderid]">Rights on [foldername]</a></p>
<h1>Grant rights on [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=5020&iAction=5000">
<input type="hidden" name="fid" value="[securityfolderid]">
<fieldset class="kdxradios kdxchoices"><legend>Groups</legend>
[html_checkboxesgroups]</fieldset>
<fieldset class="kdxradios kdxchoices"><legend>Rights</legend>
[html_checkboxesaccesspermissions]</fieldset>
<label class="kdxcheck"><input type="checkbox" name="IsExternalGroup" value="1"> External group</label>
<label>Source <input type="text" name="SourceDS" maxlength="255"></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Grant the ticked rights</button> <a href="[serverpath]?Action=5000&fid=[securityfolderid]">Cancel</a></p>
</form>
</main>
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
