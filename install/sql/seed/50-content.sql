-- Content: the forbidden-word list layout and the add and edit forms of a forbidden word.
--
-- The delete form posts only its check boxes (every posted value is deleted as a word): the
-- action and the page to come back to travel in the form's address and the button has no
-- name. The word being edited travels as "ftid": URL-encoded in links, as a hidden field in
-- the edit form.

-- Forbidden words (6000).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<html><head><title>KELDRIX - Forbidden words</title></head><body>
<h1>Forbidden words</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=6010&iAction=6000">Add a forbidden word</a></p>
<p>Every word of this list is replaced by its replacement in the folder titles and descriptions and in the subjects, texts, sender names and addresses of messages stored from now on. Letter case is ignored, and words are also found inside longer words.</p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=6030&iAction=[initialaction]">
<table border="1" cellpadding="3" cellspacing="0">
<tr><th></th><th>#</th><th><a href="[serverpath]?Action=6000&sb=Word&so=[not_sortorder]">Word</a></th><th><a href="[serverpath]?Action=6000&sb=ReplaceWith&so=[not_sortorder]">Replaced by</a></th><th></th></tr>
',
BodyFolder='<tr><td><input type="checkbox" name="w[field_selection]" value="[filtername]"></td><td>[linenumber]</td><td>[filtername]</td><td>[filterreplacewith]</td><td><a href="[serverpath]?Action=6040&ftid=[filternameurl]&iAction=6000">Edit</a></td></tr>
',
Footer='</table>
<p><input type="submit" value="Delete the selected words"></p>
</form>
[do_filterrange]
</body></html>
'
WHERE ParentID=-6000;

-- Add a forbidden word (6010, posting 6020).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addfilter]',
'<html><head><title>KELDRIX - Add a forbidden word</title></head><body>
<h1>Add a forbidden word</h1>
<form method="post" action="[serverpath]?Action=6020&iAction=6000">
<table>
<tr><td>Word or phrase</td><td><input type="text" name="FilterName" size="40" maxlength="255" required></td></tr>
<tr><td>Replace with</td><td><input type="text" name="FilterReplaceBy" size="40" maxlength="255"></td></tr>
</table>
<p><input type="submit" value="Add"> <a href="[serverpath]?Action=6000">Cancel</a></p>
</form>
</body></html>
', 10, 'Add a forbidden word', 1);

-- Edit a forbidden word (6040, posting 6050). Only the replacement changes.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editfilter]',
'<html><head><title>KELDRIX - Edit a forbidden word</title></head><body>
<h1>Edit a forbidden word</h1>
<form method="post" action="[serverpath]?Action=6050&iAction=6000">
<input type="hidden" name="ftid" value="[filtername]">
<table>
<tr><td>Word or phrase</td><td>[filtername]</td></tr>
<tr><td>Replace with</td><td><input type="text" name="FilterReplaceBy" size="40" maxlength="255" value="[filterreplacewith]"></td></tr>
</table>
<p><input type="submit" value="Save"> <a href="[serverpath]?Action=6000">Cancel</a></p>
</form>
</body></html>
', 10, 'Edit a forbidden word', 1);
