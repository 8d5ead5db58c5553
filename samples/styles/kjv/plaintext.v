<!-- The other full-text sheet of the King James Bible in the demo library, "Plain text": a chapter's
     verses run on as one paragraph, each after its number. -->
<sheet title="Plain text">
<style name="BOOK,TITLE"><text-before>&#60;P&#62;&#60;B&#62;</text-before><text-after>&#60;/B&#62;&#60;/P&#62;</text-after></style>
<style name="CHAPTER"><text-before>CAT(&#60;P&#62;&#60;B&#62;Chapter ,ATTR(N),&#60;/B&#62; )</text-before><text-after>&#60;/P&#62;</text-after></style>
<style name="VERSE"><text-before>CAT(&#60;B&#62;,ATTR(N),&#60;/B&#62; )</text-before><text-after> </text-after></style>
</sheet>
